/*
 * Answers the page's `open` command. The argument must be a string and pass both target checks
 * before it reaches the desktop launcher, whose result settles the responder. A true return means
 * the command was taken, even when it was rejected; false leaves the responder untouched.
 */
#include "framework/plugins/shell.hpp"

#include "messages.hpp"
#include "open_target.hpp"

namespace framework::shell {

namespace {

// The page may only ask the desktop to open an address; the process commands stay with the shell.
class ShellPlugin final : public Plugin {
public:
    std::string_view name() const override { return "shell"; }

    bool handle(App &, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (command != "open")
            return false;

        // A missing path becomes a null Json and is rejected like any other non-string.
        const auto &path = invocation.args.value("path", Json{});
        if (!path.is_string()) {
            responder.reject(invalid_args_text("path", invocation.command, "expected a string"));
            return true;
        }
        auto target = path.get<std::string>();
        if (open_target::is_forbidden(target) || !open_target::matches_default_pattern(target)) {
            responder.reject(std::string{messages::open_refused});
            return true;
        }
        // The callback holds its own copy of the responder, so it does not depend on this call's
        // reference.
        open_target::launch_default(target, [responder](Result<void> result) {
            if (result)
                responder.resolve(nullptr);
            else
                responder.reject(result.error().message);
        });
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace framework::shell
