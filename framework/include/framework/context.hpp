#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/config.hpp"
#include "framework/grants.hpp"

namespace framework {

struct Icon {
    std::uint32_t width{0}, height{0};
    std::vector<std::uint8_t> rgba;
};

// Everything the framework needs to know about the application, built once before start.
struct Context {
    AppConfig config;
    PackageInfo package;
    Icon default_window_icon;
    GrantSet grants;
    std::unique_ptr<AssetProvider> assets;
    std::vector<std::string_view> page_scripts;  // injected at document start, in order
};

// The app's own URL scheme and origin. The deep-link scheme is a different one.
inline constexpr std::string_view app_scheme = "velmor-app";
inline constexpr std::string_view app_origin = "velmor-app://localhost";

}  // namespace framework
