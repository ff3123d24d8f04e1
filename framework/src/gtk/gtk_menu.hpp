#pragma once

#include <memory>

#include "framework/plugin.hpp"

namespace framework::gtk {

class GtkApp;

// Event the page receives when a menu item without a predefined role is chosen; payload: its id.
inline constexpr std::string_view menu_click_event = "framework://menu-click";

// plugin:menu|new {items} makes a menu description and answers its id;
// plugin:menu|set_as_app_menu {rid} shows it as the menu bar of the calling window.
std::unique_ptr<Plugin> make_menu_plugin(GtkApp &app);

}  // namespace framework::gtk
