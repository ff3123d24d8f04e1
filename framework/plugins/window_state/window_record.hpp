#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/window.hpp"

// The saved state of windows, by label, as kept in ".window-state.json".
namespace framework::window_state::detail {

inline constexpr std::string_view file_name = ".window-state.json";

struct WindowRecord {
    double width{0}, height{0};
    double x{0}, y{0};
    bool maximized{false};
    bool visible{true};
    bool decorated{true};
    bool fullscreen{false};
};

using StateFile = std::map<std::string, WindowRecord>;

// Reads the file's text; entries that are not complete records are skipped, a broken file is empty.
StateFile parse(const std::string &text);
std::string serialize(const StateFile &state);

// Writes the flagged parts of `now` over `saved`; the others keep their saved values.
WindowRecord merge(const WindowRecord &saved, const WindowRecord &now, std::uint32_t flags);

// The requests that bring a window to the flagged parts of `record`, in order. A position is
// used only when it lies on one of `monitors` (all positions pass when none are known).
struct Restore {
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    bool maximize{false};
    bool fullscreen{false};
    bool show{false};
};
Restore plan_restore(const WindowRecord &record, std::uint32_t flags, const std::vector<Monitor> &monitors);

}  // namespace framework::window_state::detail
