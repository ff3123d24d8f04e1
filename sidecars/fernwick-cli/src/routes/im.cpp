/*
 * Serves the HTTP side of the chat-platform gateways: reading and saving their config, and
 * starting, stopping, testing or unbinding one platform. The handlers share a gateway set and a
 * mutex through shared pointers captured by value, which keeps both alive after registration
 * returns. The mutex covers the config file, so a handler that reads it and writes it back does
 * both under one lock. Refused requests are answered as plain text, file errors as the error
 * object.
 */
#include "engine/im_gateways.hpp"
#include "engine/json_file.hpp"
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <memory>
#include <mutex>

namespace fernwick::routes {
namespace {

// A short explanation as the page shows it: plain text, not the error object.
Response plain(unsigned status, const std::string &text)
{
    Response response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

}  // namespace

// The chat-platform gateways' routes; the gateways themselves are engine/im_gateways.
void add_im_routes(Router &router, Services &)
{
    auto gateways = std::make_shared<im::Gateways>();
    auto config_lock = std::make_shared<std::mutex>();

    router.add(
        "GET", "/im/status", [gateways](Request &) { return json(gateways->status()); }, Scope::Global);

    router.add(
        "GET", "/im/config",
        [config_lock](Request &) {
            std::lock_guard lock{*config_lock};
            auto config = im::read_config();
            if (!config)
                return error(config.error());
            return json(im::masked(*config));
        },
        Scope::Global);

    router.add(
        "PUT", "/im/config",
        [config_lock](Request &request) {
            auto body = body_object(request, false);
            if (!body)
                return plain(400, body.error().message);
            // Validation needs nothing from the file, so it runs before the lock is taken.
            if (auto invalid = im::invalid_config(*body))
                return plain(400, *invalid);
            // Read, merge and write stay under one lock; otherwise an unbind landing between the
            // read and the write would be undone by the older copy.
            std::lock_guard lock{*config_lock};
            auto stored = im::read_config();
            if (!stored)
                return error(stored.error());
            return ok_or_error(
                json_file::write(im::config_file(), im::merged(std::move(*body), *stored), json_file::Privacy::Private));
        },
        Scope::Global);

    router.add(
        "POST", "/im/gateway/stop-all",
        [gateways](Request &) {
            gateways->stop_all();
            return json(true);
        },
        Scope::Global);

    router.add(
        "GET", "/im/gateway/weixin/login-status", [gateways](Request &) { return json(gateways->weixin_login()); },
        Scope::Global);

    router.add(
        "POST", "/im/gateway/{platform}/{action}",
        [gateways, config_lock](Request &request) {
            const auto &platform = request.param("platform");
            const auto &action = request.param("action");
            if (!im::known(platform))
                return plain(404, "Unknown platform: " + platform);
            // Stopping needs no config, so it takes no lock and works even if the file cannot be
            // read. An already unbound platform is left in that state, and the answer is still
            // true.
            if (action == "stop") {
                if (gateways->state(platform) != im::State::Unbound)
                    gateways->stop(platform);
                return json(true);
            }
            // A unique_lock, since unbind must hold it through the write while test and start
            // release it early.
            std::unique_lock lock{*config_lock};
            auto config = im::read_config();
            if (!config)
                return error(config.error());
            if (action == "unbind") {
                gateways->stop(platform, im::State::Unbound);
                config->erase(platform);
                return ok_or_error(json_file::write(im::config_file(), *config, json_file::Privacy::Private));
            }
            // From here `config` is a local copy, so a slow test or start does not block other
            // config requests.
            lock.unlock();
            if (action == "test")
                return json(gateways->test(platform, *config));
            if (action == "start") {
                auto started = gateways->start(platform, *config);
                return started ? json(true) : plain(started.error().status, started.error().message);
            }
            return plain(404, "Unknown gateway action: " + action);
        },
        Scope::Global);
}

}  // namespace fernwick::routes
