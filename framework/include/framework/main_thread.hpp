#pragma once

#include <chrono>
#include <functional>

namespace framework::main_thread {

// Runs `task` on the GTK main loop. Callable from any thread; the task is owned until it runs.
void post(std::function<void()> task);

// Runs `task` on the GTK main loop once `delay` has passed. Callable from any thread.
void post_after(std::chrono::milliseconds delay, std::function<void()> task);

// True on the thread that runs the main loop.
bool is_current();

}  // namespace framework::main_thread
