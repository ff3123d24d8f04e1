#include "setup/window_state_saver.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A channel with room for one signal: a second signal while one waits is dropped.
struct SaveSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending{false};
    bool closed{false};

    void try_send()
    {
        {
            std::lock_guard lock{mutex};
            if (pending || closed)
                return;
            pending = true;
        }
        changed.notify_one();
    }

    void close()
    {
        {
            std::lock_guard lock{mutex};
            closed = true;
        }
        changed.notify_one();
    }

    // False once the window is gone.
    bool receive()
    {
        std::unique_lock lock{mutex};
        changed.wait(lock, [&] { return pending || closed; });
        if (!pending)
            return false;
        pending = false;
        return true;
    }
};

void save_now(framework::App &app)
{
    // A lost save is made good by the next one or by the facility's own save at exit.
    (void)framework::window_state::save_window_state(app, saved_flags);
}

}  // namespace

void wire_window_state_saver(framework::App &app, framework::Window &window)
{
    auto signal = std::make_shared<SaveSignal>();
    window.on_event([signal](const framework::WindowEvent &event) {
        if (event.kind == framework::WindowEventKind::Moved || event.kind == framework::WindowEventKind::Resized)
            signal->try_send();
        else if (event.kind == framework::WindowEventKind::Destroyed)
            signal->close();
    });
    std::thread([signal, &app] {
        while (signal->receive()) {
            std::this_thread::sleep_for(save_delay);
            framework::main_thread::post([&app] { save_now(app); });
        }
    }).detach();
}

}  // namespace velmor::setup
