#pragma once

#include <memory>
#include <vector>

#include "framework/plugin.hpp"

namespace framework::detail {
class AppBase;
}

// The facilities every app has: events, windows, web views, app info, paths and resources.
namespace framework::core {

std::vector<std::unique_ptr<Plugin>> make_core_plugins(detail::AppBase &app);

std::unique_ptr<Plugin> make_event_plugin(detail::AppBase &app);
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_resources_plugin(detail::AppBase &app);

}  // namespace framework::core
