/*
 * Registers the health check, the two event streams, the dispose request and the API document. The
 * stream handlers only set the kind of the response and write no events themselves.
 */
#include "engine/services.hpp"
#include "routes/routes.hpp"

#include <string_view>

namespace fernwick::embedded {
std::string_view openapi_document();
}

namespace fernwick::routes {

void add_global_routes(Router &router, Services &services)
{
    router.add(
        "GET", "/global/health",
        [&services](Request &) {
            return json({{"healthy", true}, {"version", services.version}});
        },
        Scope::Global, Lane::Quick);

    router.add(
        "GET", "/global/event",
        [](Request &) {
            Response response;
            response.kind = Kind::EventStream;
            return response;
        },
        Scope::Global);

    router.add("GET", "/event", [](Request &) {
        Response response;
        response.kind = Kind::DirectoryEventStream;
        return response;
    });

    router.add(
        "POST", "/global/dispose",
        [&services](Request &) {
            // The reload comes before the event, so a listener that asks for the configuration on
            // hearing it gets the reloaded one.
            services.config.reload();
            services.bus.publish("", "global.disposed", nlohmann::json::object());
            return json(true);
        },
        Scope::Global);

    // Captures nothing, so one handler can be registered under both addresses. The embedded text
    // is copied into the body for each request.
    auto document = [](Request &) {
        Response response;
        response.body = std::string{embedded::openapi_document()};
        return response;
    };
    router.add("GET", "/doc", document, Scope::Global);
    router.add("GET", "/openapi.json", document, Scope::Global);
}

}  // namespace fernwick::routes
