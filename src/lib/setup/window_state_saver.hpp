#pragma once

namespace framework {
class App;
class Window;
}

namespace velmor::setup {

// Saves the window layout about 200 ms after the window moves or resizes, at most about five
// times a second, so a crash does not lose it. Saves run on the main thread.
void wire_window_state_saver(framework::App &app, framework::Window &window);

}  // namespace velmor::setup
