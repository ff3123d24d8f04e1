#include "gtk/painting.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace framework::gtk {

bool has_graphics_device(const std::filesystem::path &dev)
{
    std::error_code error;
    if (std::filesystem::exists(dev / "nvidia0", error))
        return true;
    for (std::filesystem::directory_iterator it{dev / "dri", error}, end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card"))
            return true;
    }
    return false;
}

void choose_painting(const std::filesystem::path &dev)
{
    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || has_graphics_device(dev))
        return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace framework::gtk
