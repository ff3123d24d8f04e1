#pragma once

// For tests that drive GTK and WebKit on the default main context.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace framework::testing {

// Runs the default main context until `done` holds. The deadline only catches a hang: a window's
// first page can take many seconds on a loaded machine.
inline bool spin_until(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace framework::testing
