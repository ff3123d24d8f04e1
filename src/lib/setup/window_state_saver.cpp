/*
 * Turns bursts of window events into spaced-out saves of the window layout. The event callback
 * sends into a SaveSignal, and a detached thread sits in listen_for_saves, which pauses and then
 * posts the save to the main thread. Callback and thread share ownership of the signal, so it
 * lasts as long as either needs it. The window's destruction closes the signal, which ends the
 * loop and the thread.
 */
#include "setup/window_state_saver.hpp"

#include <memory>
#include <thread>

#include "framework/app.hpp"
#include "framework/main_thread.hpp"
#include "framework/plugins/window_state.hpp"

namespace velmor::setup {

namespace {

constexpr std::uint32_t saved_flags = framework::window_state::Size | framework::window_state::Position |
                                      framework::window_state::Maximized | framework::window_state::Visible |
                                      framework::window_state::Fullscreen;
constexpr std::chrono::milliseconds save_delay{200};

}  // namespace

void SaveSignal::try_send()
{
    {
        std::lock_guard lock{m_mutex};
        if (m_pending || m_closed)
            return;
        m_pending = true;
    }
    m_changed.notify_one();
}

void SaveSignal::close()
{
    {
        std::lock_guard lock{m_mutex};
        m_closed = true;
    }
    m_changed.notify_one();
}

bool SaveSignal::receive()
{
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [&] { return m_pending || m_closed; });
    // Pending is looked at before closed: a signal sent just before close() is still delivered,
    // and the next call returns false.
    if (!m_pending)
        return false;
    // Cleared before the listener pauses, so a move during the pause is not lost. Events at 0 and
    // 150 ms lead to saves at about 200 and 400 ms.
    m_pending = false;
    return true;
}

void listen_for_saves(SaveSignal &signal, std::chrono::milliseconds delay, const std::function<void()> &save)
{
    while (signal.receive()) {
        std::this_thread::sleep_for(delay);
        save();
    }
}

void wire_window_state_saver(framework::App &app, framework::Window &window)
{
    auto signal = std::make_shared<SaveSignal>();
    window.on_event([signal](const framework::WindowEvent &event) {
        if (event.kind == framework::WindowEventKind::Moved || event.kind == framework::WindowEventKind::Resized)
            signal->try_send();
        else if (event.kind == framework::WindowEventKind::Destroyed)
            signal->close();
    });
    // `app` is held by reference, so it must outlive this thread and the tasks it posts.
    std::thread([signal, &app] {
        listen_for_saves(*signal, save_delay, [&app] {
            framework::main_thread::post([&app] {
                // A lost save is made good by the next one or by the facility's own save at exit.
                (void)framework::window_state::save_window_state(app, saved_flags);
            });
        });
    }).detach();
}

}  // namespace velmor::setup
