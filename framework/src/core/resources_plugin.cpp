/*
 * Lets the page release a resource by its numeric id, which is passed on to the app. A missing or
 * unusable id is rejected, and a command other than close returns false so that it counts as not
 * handled.
 */
#include "app_base.hpp"
#include "core/args.hpp"
#include "core/core_plugins.hpp"

namespace framework::core {
namespace {

// plugin:resources|close {rid}: lets the page drop an object it made (a menu).
class ResourcesPlugin final : public Plugin {
public:
    explicit ResourcesPlugin(detail::AppBase &app) : m_app(app) {}

    std::string_view name() const override { return "resources"; }

    bool handle(App &, std::string_view command, Invocation &call, Responder &responder) override
    {
        if (command != "close")
            return false;
        auto id = required_arg<std::uint64_t>(call, "rid", command);
        if (!id) {
            responder.reject(id.error().message);
            return true;
        }
        m_app.close_resource(*id);
        responder.resolve(nullptr);
        return true;
    }

private:
    // Held by reference, so the app must outlive this plugin.
    detail::AppBase &m_app;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin(detail::AppBase &app)
{
    return std::make_unique<ResourcesPlugin>(app);
}

}  // namespace framework::core
