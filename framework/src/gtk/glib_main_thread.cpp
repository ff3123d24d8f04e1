/*
 * Hands work to the GLib main loop: a posted function is moved to the heap, run once by run_task
 * and deleted by free_task when its source goes away.
 */
#include "framework/main_thread.hpp"

#include <glib.h>

#include <exception>
#include <thread>

namespace framework::main_thread {
namespace {

// Static initialisation runs on the thread that later runs the GTK main loop.
const std::thread::id main_thread_id = std::this_thread::get_id();

// An exception must not pass through GLib's C frames, so a failing task ends in a warning and the
// loop goes on.
gboolean run_task(gpointer data)
{
    auto *task = static_cast<std::function<void()> *>(data);
    try {
        (*task)();
    } catch (const std::exception &error) {
        g_warning("a main-thread task failed: %s", error.what());
    } catch (...) {
        g_warning("a main-thread task failed");
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data)
{
    delete static_cast<std::function<void()> *>(data);
}

}  // namespace

void post(std::function<void()> task)
{
    // The default priority, above GLib's usual idle one, puts tasks level with ordinary sources.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void post_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                       new std::function<void()>(std::move(task)), free_task);
}

bool is_current()
{
    return std::this_thread::get_id() == main_thread_id;
}

}  // namespace framework::main_thread
