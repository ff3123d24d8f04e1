/*
 * Lists the model providers and stores or removes their credentials. Ids from credential paths
 * pass `plain_id` before they reach the config, which keeps the credentials. The OAuth routes
 * share one handler that offers no login: it checks the body and then answers with an error.
 */
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {
namespace {

// Accepts 1 to 128 letters, digits, `-`, `_` or `.`, so "my-host.1" passes and "a/b" does not. The
// `unsigned char` matters: `isalnum` is undefined for most negative values, which bytes above 127
// can be as plain `char`.
bool plain_id(const std::string &id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

}  // namespace

void add_provider_routes(Router &router, Services &services)
{
    router.add("GET", "/provider", [&services](Request &) { return json(services.providers->list()); });

    router.add("GET", "/provider/auth", [&services](Request &) { return json(services.providers->auth_methods()); });

    router.add("GET", "/config/providers", [&services](Request &) {
        // Read once so that the providers and the defaults come from the same listing; `all` is
        // renamed to `providers` here.
        const auto list = services.providers->list();
        return json({{"providers", list["all"]}, {"default", list["default"]}});
    });

    router.add(
        "PUT", "/auth/{providerID}",
        [&services](Request &request) {
            const auto &id = request.param("providerID");
            if (!plain_id(id))
                return error(bad_request("Not a provider id: " + id));
            auto body = body_object(request, false);
            if (!body)
                return error(body.error());
            auto type = required_string(*body, "type");
            if (!type)
                return error(type.error());
            // An `api` credential must carry a string `key`; the other two types are passed on
            // without a look at their remaining fields.
            if (*type == "api") {
                auto key = required_string(*body, "key");
                if (!key)
                    return error(key.error());
            } else if (*type != "oauth" && *type != "wellknown") {
                return error(bad_request("Field `type` must be \"api\", \"oauth\" or \"wellknown\""));
            }
            // The whole body is handed over, extra fields included.
            return ok_or_error(services.config.set_credential(id, *body));
        },
        Scope::Global);

    router.add(
        "DELETE", "/auth/{providerID}",
        [&services](Request &request) {
            const auto &id = request.param("providerID");
            if (!plain_id(id))
                return error(bad_request("Not a provider id: " + id));
            return ok_or_error(services.config.remove_credential(id));
        },
        Scope::Global);

    // A body without an integer `method` is refused first, so the missing login is reported to
    // well-formed requests alone.
    auto no_oauth = [](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        if (!body->contains("method") || !(*body)["method"].is_number_integer())
            return error(bad_request("Field `method` must be an integer"));
        return error(400, "ProviderAuthOauthMissing",
                     "Provider " + request.param("providerID") + " has no OAuth login; use an API key");
    };
    router.add("POST", "/provider/{providerID}/oauth/authorize", no_oauth);
    router.add("POST", "/provider/{providerID}/oauth/callback", no_oauth);
}

}  // namespace fernwick::routes
