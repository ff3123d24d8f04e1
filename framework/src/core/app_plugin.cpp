/*
 * Answers a page's questions about the application: its names, version and identifier. The plugin
 * keeps no state and reads the application's context anew for each call. Commands arrive without
 * their "plugin:app|" prefix, and one it does not know returns false unanswered, so that the
 * dispatcher rejects it.
 */
#include "core/core_plugins.hpp"
#include "framework/app.hpp"

namespace framework::core {
namespace {

// The framework's own version, as the page may ask for it.
constexpr std::string_view framework_version = "1.0.0";

// plugin:app|<command>: what the app is called and which version runs.
class AppPlugin final : public Plugin {
public:
    std::string_view name() const override { return "app"; }

    bool handle(App &app, std::string_view command, Invocation &, Responder &responder) override
    {
        const auto &context = app.context();
        // The package's own text wins and the configuration fills in when it is empty; the name
        // below follows the same rule.
        if (command == "version")
            responder.resolve(context.package.version_text.empty() ? context.config.version : context.package.version_text);
        else if (command == "name")
            responder.resolve(context.package.name.empty() ? context.config.product_name : context.package.name);
        else if (command == "identifier")
            responder.resolve(context.config.identifier);
        else if (command == "framework_version")
            responder.resolve(framework_version);
        else if (command == "bundle_type")
            responder.resolve(nullptr);
        else if (command == "register_listener" || command == "remove_listener")
            responder.resolve(nullptr);
        else
            return false;
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin()
{
    return std::make_unique<AppPlugin>();
}

}  // namespace framework::core
