/*
 * Checks `parse_accelerator` against a table of shortcut texts, covering modifier aliases, plus as
 * a key, named keys and input that gives no key.
 */
#include "gtk/menu_accelerator.hpp"

#include <gtest/gtest.h>

namespace framework::gtk {
namespace {

TEST(MenuAccelerator, ReadsDesktopStyleShortcuts)
{
    struct Case {
        std::string text;
        guint key;
        int modifiers;
    };
    // Letters are expected in lower case even with Shift, and "CmdOrCtrl++" must give the same
    // result as "CmdOrCtrl+Plus".
    const Case cases[] = {
        {"CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK},
        {"CommandOrControl+Shift+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {"Cmd+Q", GDK_KEY_q, GDK_CONTROL_MASK},
        {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
        {"CmdOrCtrl+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"CmdOrCtrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"CmdOrCtrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
        {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"Escape", GDK_KEY_Escape, 0},
        {"", 0, 0},
        {"CmdOrCtrl+NoSuchKey", 0, GDK_CONTROL_MASK},
        {"Hyper+X", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto accelerator = parse_accelerator(c.text);
        EXPECT_EQ(accelerator.key, c.key);
        // With key 0 there is no shortcut, so the mask is not compared and its value in those rows
        // has no effect.
        if (c.key != 0) {
            EXPECT_EQ(static_cast<int>(accelerator.modifiers), c.modifiers);
        }
    }
}

}  // namespace
}  // namespace framework::gtk
