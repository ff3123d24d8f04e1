/*
 * Serves reading and changing the configuration, each under a global address and a plain one with
 * the same handlers behind both. A change passes through body parsing and then the config's own
 * patch, and either one's error becomes the answer; on success the updated configuration is sent
 * back.
 */
#include "engine/services.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {
namespace {

Response patch_config(Services &services, Request &request)
{
    auto body = body_object(request, false);
    if (!body)
        return error(body.error());
    auto updated = services.config.patch(*body);
    if (!updated)
        return error(updated.error());
    return json(*updated);
}

}  // namespace

void add_config_routes(Router &router, Services &services)
{
    router.add(
        "GET", "/global/config", [&services](Request &) { return json(services.config.shown_config()); },
        Scope::Global);
    router.add(
        "PATCH", "/global/config", [&services](Request &request) { return patch_config(services, request); },
        Scope::Global);
    router.add("GET", "/config", [&services](Request &) { return json(services.config.shown_config()); });
    router.add("PATCH", "/config", [&services](Request &request) { return patch_config(services, request); });
}

}  // namespace fernwick::routes
