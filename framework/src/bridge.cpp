/*
 * Decides whether a page call may run and who answers it. dispatch first checks the caller's
 * frame, window and origin, then the shape of the arguments, and only then looks at the command
 * name. Names with the plugin prefix go through the grant check to a plugin; other names go to the
 * shell's handler. Both end in run_guarded, which turns an unknown command or an exception into a
 * rejection.
 */
#include "bridge.hpp"

#include <exception>

#include "framework/context.hpp"

namespace framework::bridge {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// A handler that throws is answered with its text; nothing escapes into the backend's callbacks.
template <typename Call>
void run_guarded(const Responder &responder, Call call, std::string_view command)
{
    try {
        // False means the callee does not know the command, so a callee that returns it must not
        // have answered already.
        if (!call())
            responder.reject(command_not_found_text(command));
    } catch (const std::exception &error) {
        responder.reject(error.what());
    } catch (...) {
        responder.reject("command " + std::string{command} + " failed");
    }
}

}  // namespace

bool is_plugin_command(std::string_view name)
{
    return name.starts_with(plugin_prefix);
}

std::optional<PluginCommand> parse_plugin_command(std::string_view name)
{
    if (!is_plugin_command(name))
        return std::nullopt;
    name.remove_prefix(plugin_prefix.size());
    auto bar = name.find('|');
    // Both halves must be non-empty. For "plugin:fs|" the rest is "fs|" with the bar at 2, and 2 +
    // 1 equals its size, so nothing is returned.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size())
        return std::nullopt;
    return PluginCommand{std::string{name.substr(0, bar)}, std::string{name.substr(bar + 1)}};
}

bool is_app_origin(std::string_view url)
{
    if (!url.starts_with(app_origin))
        return false;
    auto rest = url.substr(app_origin.size());
    // A bare prefix match would also accept a longer host name or a port after the origin, so the
    // next character must be a slash or the end.
    return rest.empty() || rest.front() == '/';
}

void dispatch(const Dispatcher &dispatcher, const CallSource &source, std::string command, Json args,
              Responder responder)
{
    if (!source.main_frame || source.window != bridge_window || !is_app_origin(source.page_url)) {
        responder.reject(command_not_allowed_text(command));
        return;
    }
    if (args.is_null())
        args = Json::object();
    if (!args.is_object()) {
        responder.reject(invalid_args_text("args", command, "expected an object"));
        return;
    }

    Invocation invocation{command, std::move(args), source.window, source.webview, {}};

    if (!is_plugin_command(command)) {
        if (!dispatcher.invoke_handler) {
            responder.reject(command_not_found_text(command));
            return;
        }
        run_guarded(responder, [&] { return dispatcher.invoke_handler(dispatcher.app, invocation, responder); }, command);
        return;
    }

    CallOrigin origin{true, source.page_url, source.window, source.webview};
    // The grants are asked before the plugin is looked up, so a refused call gets the same text
    // whether or not the plugin exists.
    auto access = dispatcher.check(dispatcher.grants, command, origin);
    if (!access) {
        responder.reject(access.error().message);
        return;
    }
    // A malformed name such as "plugin:fs" gives no plugin and is answered as not found; it does
    // not fall back to the shell's handler.
    auto name = parse_plugin_command(command);
    Plugin *plugin = name ? dispatcher.find_plugin(name->plugin) : nullptr;
    if (!plugin) {
        responder.reject(command_not_found_text(command));
        return;
    }
    invocation.scopes = std::move(*access);
    run_guarded(responder, [&] { return plugin->handle(dispatcher.app, name->command, invocation, responder); }, command);
}

}  // namespace framework::bridge
