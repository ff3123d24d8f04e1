/*
 * Runs the painting choices against a temporary folder that stands in for `/dev`, so the results
 * don't depend on the machine's hardware. The fixture builds the device nodes and guards the
 * environment variable, which is shared by the whole process. The tests then check device
 * detection, the variable and WebKit's own settings.
 */
#include "gtk/painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace framework::gtk {
namespace {

namespace fs = std::filesystem;

class DeviceFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's folder.
        m_dev = fs::temp_directory_path() / ("velmor-painting-" + std::to_string(::getpid()));
        fs::remove_all(m_dev);
        fs::create_directories(m_dev);
        // Copied into a string before the variable is unset, because the pointer from `getenv` may
        // not stay valid after that.
        if (const char *value = std::getenv(variable))
            m_saved = value;
        ::unsetenv(variable);
    }
    void TearDown() override
    {
        // Puts the variable back as it was, removing it if it was unset before, so later tests see
        // the original environment.
        fs::remove_all(m_dev);
        if (m_saved)
            ::setenv(variable, m_saved->c_str(), 1);
        else
            ::unsetenv(variable);
    }
    // The device folder holds exactly these nodes.
    void use_nodes(const std::vector<std::string> &nodes)
    {
        // Starts from an empty folder so nodes from the previous case can't make a device appear.
        fs::remove_all(m_dev);
        fs::create_directories(m_dev);
        for (const auto &relative : nodes) {
            fs::create_directories((m_dev / relative).parent_path());
            // A temporary stream creates an empty file and closes it at once. A plain file will
            // do, as detection looks only at names.
            std::ofstream{m_dev / relative};
        }
    }
    static constexpr const char *variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    fs::path m_dev;
    // Optional, to tell a variable that was unset from one set to an empty string.
    std::optional<std::string> m_saved;
};

TEST_F(DeviceFolder, PaintsOnTheCpuOnlyWithoutAGraphicsDevice)
{
    struct Case {
        const char *name;
        std::vector<std::string> nodes;
        bool device;
    };
    // The placeholder row has a `dri` folder with an entry in it, showing that the folder alone is
    // not taken for a device.
    const Case cases[] = {
        {"no dri folder at all (a container, a virtual display)", {}, false},
        {"a dri folder holding no device", {"dri/by-path/placeholder"}, false},
        {"a render node", {"dri/renderD128"}, true},
        {"only a card node (an older driver)", {"dri/card0"}, true},
        {"NVIDIA's own driver", {"nvidia0"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the variable first, since the "1" set by an earlier case would
        // otherwise pass for the user's choice.
        use_nodes(c.nodes);
        ::unsetenv(variable);
        EXPECT_EQ(has_graphics_device(m_dev), c.device);
        choose_painting(m_dev);
        const char *chosen = std::getenv(variable);
        if (c.device)
            EXPECT_EQ(chosen, nullptr);
        else
            EXPECT_STREQ(chosen, "1");
    }
}

TEST_F(DeviceFolder, TheUsersOwnChoiceStands)
{
    ::setenv(variable, "0", 1);
    // The folder is empty here, so without the existing "0" this call would set "1".
    choose_painting(m_dev);
    EXPECT_STREQ(std::getenv(variable), "0");
}

// A new WebKitSettings composites whole frames and scrolls overflow areas on the compositor's thread;
// only a machine without a graphics device is switched to redrawing what each frame damaged and to
// scrolling those areas on the page's thread (a device draws whole frames cheaply, and is left as
// WebKit has it).
TEST_F(DeviceFolder, CompositesOnlyTheDamageWithoutAGraphicsDevice)
{
    struct Case {
        const char *name;
        std::vector<std::string> nodes;
        bool software;
    };
    const Case cases[] = {
        {"no dri folder at all (a container, a virtual display)", {}, true},
        {"a render node", {"dri/renderD128"}, false},
        {"NVIDIA's own driver", {"nvidia0"}, false},
    };
    // WebKit's settings need GTK set up on a display (the tests run under Xvfb).
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display to set GTK up on";
    WebKitFeatureList *features = webkit_settings_get_all_features();
    // Returns a pointer into `features`, so the list must stay alive while the result is in use.
    const auto find = [features](std::string_view identifier) -> WebKitFeature * {
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i)
            if (identifier == webkit_feature_get_identifier(webkit_feature_list_get(features, i)))
                return webkit_feature_list_get(features, i);
        return nullptr;
    };
    WebKitFeature *damage = find("UseDamagingInformationForCompositing");
    WebKitFeature *threaded_scrolling = find("AsyncOverflowScrolling");
    // Asserted rather than expected, because the loop below would pass a null feature to WebKit.
    ASSERT_NE(damage, nullptr) << "this WebKit has no switch to composite only the damage";
    ASSERT_NE(threaded_scrolling, nullptr) << "this WebKit has no switch for scrolling overflow areas";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use_nodes(c.nodes);
        // New settings for each case, so switches changed by one case don't carry over to the
        // next.
        WebKitSettings *settings = webkit_settings_new();
        // Pins WebKit's defaults before the call; otherwise the checks after it could pass without
        // anything having been changed.
        EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, damage));
        EXPECT_TRUE(webkit_settings_get_feature_enabled(settings, threaded_scrolling));
        // The return value is true only where both switches were set, so on a machine with a
        // device it is false and both defaults remain.
        EXPECT_EQ(choose_compositing(settings, m_dev), c.software);
        EXPECT_EQ(webkit_settings_get_feature_enabled(settings, damage), c.software);
        EXPECT_EQ(webkit_settings_get_feature_enabled(settings, threaded_scrolling), !c.software);
        g_object_unref(settings);
    }
    webkit_feature_list_unref(features);
}

}  // namespace
}  // namespace framework::gtk
