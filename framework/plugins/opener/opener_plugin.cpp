/*
 * Handles two page commands: opening an address in the default program and showing a file in the
 * file manager. Both check the argument's type, hand the work to a helper and turn the helper's
 * result into the answer through a callback. An address must also pass url_allowed before it is
 * launched, which applies the fixed prohibitions ahead of the caller's scopes.
 */
#include "messages.hpp"
#include "reveal.hpp"
#include "../shell/open_target.hpp"

#include "framework/plugins/simple_plugins.hpp"

namespace framework::plugins {

namespace {

// Opens addresses with the user's default handler, limited to the schemes the grant allows,
// and shows files in the file manager.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }

    bool handle(App &, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (command == "open_url")
            open_url(invocation, responder);
        else if (command == "reveal_item_in_dir")
            reveal(invocation, responder);
        else
            return false;
        return true;
    }

private:
    static void open_url(Invocation &invocation, Responder &responder)
    {
        // A missing key becomes null and so takes the same rejection as a value of the wrong type.
        auto url = invocation.args.value("url", Json());
        if (!url.is_string()) {
            responder.reject(invalid_args_text("url", invocation.command, "expected a string"));
            return;
        }
        auto text = url.get<std::string>();
        if (!opener::detail::url_allowed(invocation.scopes, text)) {
            responder.reject(std::string{opener::messages::url_refused});
            return;
        }
        // The responder is captured by value, so the callback can still answer after this method
        // has returned.
        shell::open_target::launch_default(text, [responder](Result<void> result) {
            if (result)
                responder.resolve(nullptr);
            else
                responder.reject(result.error().message);
        });
    }

    static void reveal(Invocation &invocation, Responder &responder)
    {
        auto path = invocation.args.value("path", Json());
        if (!path.is_string()) {
            responder.reject(invalid_args_text("path", invocation.command, "expected a string"));
            return;
        }
        opener::detail::reveal(path.get<std::string>(), [responder](Result<void> result) {
            if (result)
                responder.resolve(nullptr);
            else
                responder.reject(result.error().message);
        });
    }
};

}  // namespace

}  // namespace framework::plugins

namespace framework::opener::detail {

bool url_allowed(const ResolvedScopes &scopes, std::string_view url)
{
    // This test comes first, so no scope, however wide, can let a forbidden address through.
    if (shell::open_target::is_forbidden(url))
        return false;
    // Calls that skipped the grant check get the shell's own rule instead of the scope.
    return scopes.checked ? url_in_scopes(scopes, url) : shell::open_target::matches_default_pattern(url);
}

}  // namespace framework::opener::detail

namespace framework::plugins {

// The class is local to this file, so other code creates the plugin through this factory.
std::unique_ptr<Plugin> opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace framework::plugins
