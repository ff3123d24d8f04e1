#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "framework/result.hpp"

// Deep links: addresses of the app's own URL schemes given to a launch of the program.
namespace framework::deep_link {

// The arguments that are addresses of one of `schemes` ("velmor" matches "velmor://…"), in order.
std::vector<std::string> urls_in(const std::vector<std::string> &args, const std::vector<std::string> &schemes);

// The schemes of the "deep-link" plugin settings ({"desktop": {"schemes": [...]}}).
std::vector<std::string> schemes_of(const AppConfig &config);

// Makes the running executable the user's handler of the app's schemes: writes
// "<identifier>.desktop" with their x-scheme-handler types into $XDG_DATA_HOME/applications
// (~/.local/share/applications) and registers it with xdg-mime when that program exists.
// Does nothing when the entry is already current. Returns the entry's path.
Result<std::filesystem::path> install_desktop_entry(const AppConfig &config);

}  // namespace framework::deep_link
