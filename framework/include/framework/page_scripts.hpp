#pragma once

#include <string_view>

// The page-side API scripts that come with the framework and its plugins. The first defines
// window.__FRAMEWORK__; each other one installs its plugin's API on it when that object exists.
namespace framework::page_scripts {
std::string_view core();
std::string_view clipboard_manager();
std::string_view deep_link();
std::string_view dialog();
std::string_view fs();
std::string_view http();
std::string_view notification();
std::string_view opener();
std::string_view os();
std::string_view process();
std::string_view shell();
std::string_view store();
std::string_view updater();
std::string_view window_state();
}  // namespace framework::page_scripts
