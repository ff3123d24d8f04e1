#pragma once

#include <string>

#include <gdk/gdk.h>

namespace framework::gtk {

struct Accelerator {
    guint key{0};  // 0: no usable key
    GdkModifierType modifiers{};
};

// Reads "CmdOrCtrl+Shift+R" style accelerators; Command and Control both mean Control here.
Accelerator parse_accelerator(const std::string &text);

}  // namespace framework::gtk
