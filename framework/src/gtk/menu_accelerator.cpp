/*
 * Turns shortcut text into a GDK key and modifier mask. `parse_accelerator` splits the text at
 * plus signs, reads every part but the last as a modifier and gives the last to `key_from_name`.
 * Text it can't use yields key 0 instead of an error.
 */
#include "gtk/menu_accelerator.hpp"

#include <map>
#include <vector>

namespace framework::gtk {
namespace {

// A separator only ends a part that already has characters; otherwise it becomes a character of
// the next part. That is how a plus sign can itself be the key, and why "Ctrl+" gives just
// {"Ctrl"}.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

guint key_from_name(const std::string &name)
{
    static const std::map<std::string, guint> named = {
        {"plus", GDK_KEY_plus},        {"minus", GDK_KEY_minus},         {"space", GDK_KEY_space},
        {"enter", GDK_KEY_Return},     {"return", GDK_KEY_Return},       {"esc", GDK_KEY_Escape},
        {"escape", GDK_KEY_Escape},    {"tab", GDK_KEY_Tab},             {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},    {"up", GDK_KEY_Up},               {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},        {"right", GDK_KEY_Right},         {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},          {"pageup", GDK_KEY_Page_Up},      {"pagedown", GDK_KEY_Page_Down},
        {"comma", GDK_KEY_comma},      {"period", GDK_KEY_period},       {"equal", GDK_KEY_equal}};
    // The cast through unsigned char keeps a byte above 127 from turning into a huge code point.
    // Lowering makes "R" and "r" the same key, with Shift left to the modifiers.
    if (name.size() == 1)
        return gdk_unicode_to_keyval(g_unichar_tolower(static_cast<gunichar>(static_cast<unsigned char>(name[0]))));
    std::string lower = name;
    for (auto &c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    if (auto found = named.find(lower); found != named.end())
        return found->second;
    // Looked up as written, since GDK's key names are case-sensitive: "F4" is found where "f4" is
    // not.
    guint key = gdk_keyval_from_name(name.c_str());  // F1 ... F24 and other X key names
    return key == GDK_KEY_VoidSymbol ? 0 : key;
}

}  // namespace

Accelerator parse_accelerator(const std::string &text)
{
    Accelerator accelerator;
    auto parts = split(text, '+');  // "CmdOrCtrl++" gives {"CmdOrCtrl", "+"}
    if (parts.empty())
        return accelerator;
    // Stops before the last part, which is the key, so "Escape" alone runs no pass and keeps an
    // empty mask.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string part = parts[i];
        for (auto &c : part)
            c = static_cast<char>(g_ascii_tolower(c));
        // Combined as an int because OR-ing GDK's flags gives an int in C++, which is cast back
        // below. Repeating a modifier changes nothing.
        int mask = accelerator.modifiers;
        if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control" ||
            part == "cmd" || part == "command")
            mask |= GDK_CONTROL_MASK;
        else if (part == "shift")
            mask |= GDK_SHIFT_MASK;
        else if (part == "alt" || part == "option" || part == "altgr")
            mask |= GDK_MOD1_MASK;
        else if (part == "super" || part == "meta")
            mask |= GDK_SUPER_MASK;
        else
            return {};  // an unknown modifier: better no shortcut than a wrong one
        accelerator.modifiers = static_cast<GdkModifierType>(mask);
    }
    // An unknown key leaves 0 here while the modifiers already read stay set, so callers must test
    // the key.
    accelerator.key = key_from_name(parts.back());
    return accelerator;
}

}  // namespace framework::gtk
