#include "framework/app.hpp"
#include "framework/plugins/simple_plugins.hpp"

namespace framework::plugins {

namespace {

// Ending and relaunching the application from the page; both go through the event loop's
// exit, so the shell's exit handling always runs.
class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }

    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (command == "exit") {
            auto code = invocation.args.value("code", Json(0));
            if (!code.is_number_integer()) {
                responder.reject(invalid_args_text("code", invocation.command, "expected an integer"));
                return true;
            }
            responder.resolve(nullptr);
            app.exit(code.get<int>());
            return true;
        }
        if (command == "restart") {
            responder.resolve(nullptr);
            app.restart();
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace framework::plugins
