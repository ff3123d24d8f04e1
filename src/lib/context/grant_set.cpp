/*
 * Builds the table of plugin commands the page may call. Each command becomes a key such as
 * "plugin:fs|stat" with entries saying which origin and window hold the grant. build_grant_set
 * first creates all entries, then writes scope ids into those of the file and HTTP commands and
 * stores the matching scopes under the same ids. The second step only looks entries up, so it must
 * come after the first. Opener addresses are limited separately, by plugin name.
 */
#include "velmor/context/context.hpp"

#include <initializer_list>
#include <span>
#include <string_view>

namespace velmor::context {
namespace {

// A row can hold an initializer_list because the rows sit in a namespace-scope array: the backing
// lists then live as long as the rows. A row made inside a function and returned would point at a
// dead list.
struct PluginGrants {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// Plugin commands the page may call from window `main` on its own pages. Everything not listed
// is refused: no file-system writes, no program starts, no clipboard plugin, no new windows.
const PluginGrants granted[] = {
    {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
             "version"}},
    {"decorum", {"show_snap_overlay"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"read_dir", "read_file", "read_text_file", "stat"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send", "fetch_start"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
                 "webview_size"}},
    {"window", {"available_monitors", "center", "close", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "set_focus", "set_size", "set_theme", "show", "start_dragging", "theme", "title",
                "toggle_maximize", "unminimize"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
};

// Two granting sources name these commands; the check treats both entries as one.
constexpr std::string_view granted_twice[] = {"plugin:window|is_focused", "plugin:window|is_maximized"};

// scope_id links two places: it is written into the command's grant entries and is the key of its
// scope in command_scopes.
struct ScopedCommand {
    std::uint64_t scope_id;
    std::string_view command;
    bool url_patterns;  // else a path pattern
};

// Ids must differ between rows, since a repeated id would replace the scope stored before it. Each
// command must also be in the grant table, because at() does not add a missing key.
const ScopedCommand scoped_commands[] = {
    {1, "plugin:fs|read_text_file", false},   {2, "plugin:fs|read_file", false},
    {3, "plugin:fs|stat", false},             {4, "plugin:fs|read_dir", false},
    {5, "plugin:http|fetch", true},           {6, "plugin:http|fetch_cancel", true},
    {7, "plugin:http|fetch_send", true},      {8, "plugin:http|fetch_read_body", true},
    {9, "plugin:http|fetch_cancel_body", true}, {10, "plugin:http|fetch_start", true},
};

// "http://*" covers a host, "https://**" any https address, "http://*:*/*" the local agent server.
constexpr std::string_view http_patterns[] = {"http://*", "https://**", "http://*:*/*"};
constexpr std::string_view opener_patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Gives each pattern its own allow record under "url", so the four opener patterns make four
// records.
framework::Scope url_scope(std::span<const std::string_view> patterns)
{
    framework::Scope scope;
    for (auto pattern : patterns)
        scope.allow.push_back({{"url", pattern}});
    return scope;
}

framework::Scope any_path_scope()
{
    framework::Scope scope;
    scope.allow.push_back({{"path", "**"}});
    return scope;
}

// Leaves scope_id at its default; build_grant_set sets it later, for the scoped commands only.
framework::GrantEntry local_main_window()
{
    framework::GrantEntry entry;
    entry.origin = framework::OriginKind::Local;
    entry.windows = {"main"};
    return entry;
}

}  // namespace

framework::GrantSet build_grant_set()
{
    framework::GrantSet grants;
    grants.app_commands_checked = false;  // the shell's own commands are not gated

    for (const auto &plugin : granted) {
        for (auto command : plugin.commands) {
            auto key = "plugin:" + std::string{plugin.plugin} + "|" + std::string{command};
            // Appends rather than assigns, so a command named again keeps its earlier entry.
            grants.allowed[key].push_back(local_main_window());
        }
    }
    // After this loop is_focused and is_maximized hold two equal entries each, and every other
    // command holds one.
    for (auto key : granted_twice)
        grants.allowed[std::string{key}].push_back(local_main_window());

    for (const auto &scoped : scoped_commands) {
        // Every entry of the command gets the id, so none would stay unscoped if a scoped command
        // were granted twice.
        for (auto &entry : grants.allowed.at(std::string{scoped.command}))
            entry.scope_id = scoped.scope_id;
        // Row 3, "plugin:fs|stat", stores a path scope under 3; row 5, "plugin:http|fetch", stores
        // the http_patterns scope under 5.
        grants.command_scopes[scoped.scope_id] =
            scoped.url_patterns ? url_scope(http_patterns) : any_path_scope();
    }

    // Keyed by plugin name, not by id, so the opener commands' entries keep their default
    // scope_id.
    grants.global_scopes["opener"] = url_scope(opener_patterns);
    return grants;
}

}  // namespace velmor::context
