#pragma once

#include <cstdint>
#include <memory>

#include "framework/plugin.hpp"
#include "framework/result.hpp"

namespace framework::window_state {

enum StateFlags : std::uint32_t {
    Size = 1,
    Position = 2,
    Maximized = 4,
    Visible = 8,
    Decorations = 16,
    Fullscreen = 32,
};

// Saves the state of every window to ".window-state.json" in the app's config folder. Main thread.
Result<void> save_window_state(App &app, std::uint32_t flags);

// Registers the facility; windows created later get their saved state before they show.
std::unique_ptr<Plugin> make_plugin(std::uint32_t flags);

}  // namespace framework::window_state
