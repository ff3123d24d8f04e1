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

bool choose_compositing(WebKitSettings *settings, const std::filesystem::path &dev)
{
    if (has_graphics_device(dev))
        return false;
    constexpr std::string_view damage_only = "UseDamagingInformationForCompositing";
    WebKitFeatureList *features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
        WebKitFeature *feature = webkit_feature_list_get(features, i);
        if (webkit_feature_get_identifier(feature) != damage_only)
            continue;
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
        found = true;
    }
    webkit_feature_list_unref(features);
    return found;
}

}  // namespace framework::gtk
