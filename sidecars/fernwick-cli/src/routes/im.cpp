#include "engine/json_file.hpp"
#include "engine/paths.hpp"
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {
namespace {

const char *const platforms[] = {"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"};

bool known(const std::string &platform)
{
    for (const char *name : platforms)
        if (platform == name)
            return true;
    return false;
}

std::filesystem::path im_file() { return paths::config_dir() / "im.json"; }

} // namespace

// The chat-platform gateways need each platform's online service, which this engine does not
// reach; the routes keep the bot configuration and report every gateway as not connected.
void add_im_routes(Router &router, Services &)
{
    router.add("GET", "/im/status", [](Request &) {
        nlohmann::json out = nlohmann::json::object();
        for (const char *name : platforms)
            out[name] = {{"connected", false}, {"started_at", nullptr}, {"last_error", nullptr}};
        return json(out);
    }, Scope::Global);

    router.add("GET", "/im/config", [](Request &) {
        auto config = json_file::read_object(im_file(), nlohmann::json::object());
        return json_or_error(config);
    }, Scope::Global);

    router.add("PUT", "/im/config", [](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        return ok_or_error(json_file::write(im_file(), *body, json_file::Privacy::Private));
    }, Scope::Global);

    router.add("POST", "/im/gateway/stop-all", [](Request &) { return json(true); }, Scope::Global);

    router.add("GET", "/im/gateway/weixin/login-status", [](Request &) {
        return json({{"status", "not_logged_in"}, {"message", "WeChat login is not available in this engine"}});
    }, Scope::Global);

    router.add("POST", "/im/gateway/{platform}/{action}", [](Request &request) {
        const auto &platform = request.param("platform");
        const auto &action = request.param("action");
        if (!known(platform))
            return error(404, "UnknownPlatformError", "Unknown platform: " + platform);
        if (action == "stop")
            return json(true);
        if (action == "unbind") {
            auto config = json_file::read_object(im_file(), nlohmann::json::object());
            if (!config)
                return error(config.error());
            config->erase(platform);
            return ok_or_error(json_file::write(im_file(), *config, json_file::Privacy::Private));
        }
        if (action == "test")
            return json({{"platform", platform}, {"ok", false}, {"message", "This engine cannot reach the " + platform + " service"}});
        if (action == "start") {
            Response response = error(503, "GatewayUnavailableError", "The " + platform + " gateway is not available in this engine");
            response.content_type = "text/plain; charset=utf-8";
            response.body = "The " + platform + " gateway is not available in this engine";
            return response;
        }
        return error(404, "NotFoundError", "Unknown gateway action: " + action);
    }, Scope::Global);
}

} // namespace fernwick::routes
