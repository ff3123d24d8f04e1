#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/semver.hpp"

namespace framework {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window record of the built-in configuration. Fields the Linux backend cannot honour
// are kept so the record stays complete; the backend maps them as its docs say.
struct WindowConfig {
    std::string label;
    bool create{true};
    std::string url{"/"};
    std::optional<std::string> user_agent;
    bool drag_drop_enabled{true};
    bool center{false};
    std::optional<double> x, y;
    double width{800}, height{600};
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable{true}, maximizable{true}, minimizable{true}, closable{true};
    std::string title;
    bool fullscreen{false};
    bool focus{true};
    bool focusable{true};
    bool transparent{false};
    bool maximized{false};
    bool visible{true};
    bool decorations{true};
    bool always_on_bottom{false}, always_on_top{false};
    bool visible_on_all_workspaces{false};
    bool content_protected{false};
    bool skip_taskbar{false};
    std::optional<std::string> window_classname;
    std::optional<std::string> theme;  // "light" or "dark"; none follows the system
    TitleBarStyle title_bar_style{TitleBarStyle::Visible};
    std::optional<std::pair<double, double>> traffic_light_position;
    bool hidden_title{false};
    bool accept_first_mouse{false};
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow{true};
    bool incognito{false};
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled{false};
    bool browser_extensions_enabled{false};
    bool use_https_scheme{false};
    std::optional<bool> devtools;
    bool javascript_disabled{false};
    bool allow_link_preview{true};
    bool disable_input_accessory_view{false};
    std::optional<std::string> data_directory;
    std::string scroll_bar_style{"default"};
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string version_text;
    std::string authors;
    std::string description;
    std::string package_name;
};

// A host of the app scheme besides the app's own ("<scheme>://<host>" is an origin of its own). It
// serves only the assets under "/<host>/", each page with `csp`: a frame loaded from it cannot
// reach the app's page, its storage or its page API.
struct FrameHost {
    std::string host;
    std::string csp;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::vector<FrameHost> frame_hosts;
    std::optional<std::string> dev_csp;
    bool freeze_prototype{false};
    bool dangerous_disable_asset_csp_modification{false};
    bool asset_protocol_enabled{false};
};

struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool with_global_page_api{true};
    bool macos_private_api{false};
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bins;
    std::map<std::string, Json> plugins;  // plugin name -> its settings
};

}  // namespace framework
