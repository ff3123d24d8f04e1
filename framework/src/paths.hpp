#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace framework {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// The app's folders for `identifier`: XDG base directories (relative values are ignored, as the
// XDG rules say), the executable's folder, and the shipped resources beside it or in the source tree.
Paths make_paths(std::string_view identifier, const EnvironmentLookup &environment);
Paths make_paths(std::string_view identifier);

}  // namespace framework
