#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace framework {
class App;
class Window;
}

namespace velmor::setup {

// A channel with room for one signal that carries nothing: a signal sent while one waits is dropped.
class SaveSignal {
public:
    // Never blocks.
    void try_send();
    // Wakes the listener for good.
    void close();
    // Waits for the next signal; false once closed.
    bool receive();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending{false};
    bool m_closed{false};
};

// The listener: after each signal, waits `delay`, then calls `save` (which posts the real save to
// the main thread and does not wait for it). Returns when the signal is closed.
void listen_for_saves(SaveSignal &signal, std::chrono::milliseconds delay, const std::function<void()> &save);

// Saves the window layout about 200 ms after the window moves or resizes, at most about five
// times a second, so a crash does not lose it. Saves run on the main thread.
void wire_window_state_saver(framework::App &app, framework::Window &window);

}  // namespace velmor::setup
