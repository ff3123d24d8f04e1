/*
 * Creates the core plugins; their order here is the order in which AppBase initialises them, tells
 * them of new windows and searches them by name.
 */
#include "core/core_plugins.hpp"

namespace framework::core {

std::vector<std::unique_ptr<Plugin>> make_core_plugins(detail::AppBase &app)
{
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(make_event_plugin(app));
    plugins.push_back(make_window_plugin());
    plugins.push_back(make_webview_plugin());
    plugins.push_back(make_app_plugin());
    plugins.push_back(make_path_plugin());
    plugins.push_back(make_resources_plugin(app));
    return plugins;
}

}  // namespace framework::core
