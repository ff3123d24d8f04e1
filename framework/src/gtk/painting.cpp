/*
 * Looks for graphics device nodes and, when there are none, adjusts how WebKit paints and
 * composites. `has_graphics_device` makes the decision for both other functions: one sets an
 * environment variable, the other changes switches on a settings object.
 */
#include "gtk/painting.hpp"

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>

namespace framework::gtk {

bool has_graphics_device(const std::filesystem::path &dev)
{
    // Passing an error code keeps a missing or unreadable folder from throwing; it then counts as
    // having no device.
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
    // Any existing value counts as the user's choice, even "0", since only its presence is tested.
    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || has_graphics_device(dev))
        return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

bool choose_compositing(WebKitSettings *settings, const std::filesystem::path &dev)
{
    if (has_graphics_device(dev))
        return false;
    struct Switch {
        std::string_view feature;
        gboolean enabled;
    };
    constexpr Switch switches[] = {
        {"UseDamagingInformationForCompositing", TRUE},
        {"AsyncOverflowScrolling", FALSE},
    };
    WebKitFeatureList *features = webkit_settings_get_all_features();
    // Counts the switches found. If WebKit knows only one of the two, that one is still set but
    // the result is false.
    std::size_t set = 0;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature *feature = webkit_feature_list_get(features, i);
        const std::string_view identifier = webkit_feature_get_identifier(feature);
        for (const auto &change : switches) {
            if (identifier != change.feature)
                continue;
            webkit_settings_set_feature_enabled(settings, feature, change.enabled);
            ++set;
        }
    }
    // Released only after the loop, as the features and their identifier strings belong to the
    // list.
    webkit_feature_list_unref(features);
    return set == std::size(switches);
}

}  // namespace framework::gtk
