#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/grants.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"

// The page-call gate and dispatcher, free of any backend: who may call, and who answers.
namespace framework::bridge {

// The only window whose page may call the shell.
inline constexpr std::string_view bridge_window = "main";

// "plugin:<plugin>|<command>" split in two; nothing when the name is not of that form.
struct PluginCommand {
    std::string plugin;
    std::string command;
};
bool is_plugin_command(std::string_view name);
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

// True for addresses on the app's own origin, such as "velmor-app://localhost/index.html".
bool is_app_origin(std::string_view url);

// Where a call came from, as the backend saw it.
struct CallSource {
    std::string window;
    std::string webview;
    std::string page_url;       // the web view's current address
    bool main_frame{false};     // the message came from the top-level document of the view
};

using AccessCheck = std::function<Result<ResolvedScopes>(const GrantSet &, std::string_view, const CallOrigin &)>;

struct Dispatcher {
    App &app;
    const GrantSet &grants;
    std::function<Plugin *(std::string_view)> find_plugin;
    InvokeHandler invoke_handler;
    AccessCheck check = check_access;
};

// Refuses calls from anywhere but the main frame of the bridge window on the app origin,
// runs the grant check on plugin calls, then hands the call to its plugin or to the shell.
// The responder is answered exactly once in every case.
void dispatch(const Dispatcher &dispatcher, const CallSource &source, std::string command, Json args,
              Responder responder);

}  // namespace framework::bridge
