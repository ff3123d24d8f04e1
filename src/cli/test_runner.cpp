#include "cli/test_runner.hpp"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace velmor::cli::testing {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// One run's state on the private main context it is driven on.
struct Communication {
    GBytes *out{nullptr};
    GBytes *err{nullptr};
    bool done{false};
    bool timed_out{false};
    GSubprocess *process{nullptr};
    GCancellable *cancel{nullptr};
};

void on_communicated(GObject *source, GAsyncResult *result, gpointer data)
{
    auto &run = *static_cast<Communication *>(data);
    g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &run.out, &run.err, nullptr);
    run.done = true;
}

// Past the limit the program is killed and what it has not written yet is no longer waited for.
gboolean on_time_limit(gpointer data)
{
    auto &run = *static_cast<Communication *>(data);
    run.timed_out = true;
    g_subprocess_force_exit(run.process);
    g_cancellable_cancel(run.cancel);
    return G_SOURCE_REMOVE;
}

void append(std::string &text, GBytes *bytes)
{
    if (!bytes)
        return;
    gsize size = 0;
    auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    text.append(data, size);
    g_bytes_unref(bytes);
}

framework::Error not_found() { return framework::Error{framework::ErrorCode::NotFound, "No such file or directory (os error 2)"}; }

}  // namespace

framework::Result<framework::shell::Completed> run_for_test(const framework::shell::CommandSpec &spec,
                                                            std::optional<std::chrono::milliseconds> timeout)
{
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                               G_SUBPROCESS_FLAGS_STDIN_INHERIT);
    std::unique_ptr<GSubprocessLauncher, GObjectUnref> launcher{g_subprocess_launcher_new(flags)};
    for (const auto &[key, value] : spec.env)
        g_subprocess_launcher_setenv(launcher.get(), key.c_str(), value.c_str(), TRUE);
    if (spec.cwd)
        g_subprocess_launcher_set_cwd(launcher.get(), spec.cwd->c_str());
    std::vector<const gchar *> argv{spec.program.c_str()};
    for (const auto &arg : spec.args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::unique_ptr<GSubprocess, GObjectUnref> process{g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr)};
    if (!process)
        return not_found();

    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::unique_ptr<GCancellable, GObjectUnref> cancel{g_cancellable_new()};
    Communication run{nullptr, nullptr, false, false, process.get(), cancel.get()};
    g_subprocess_communicate_async(process.get(), nullptr, cancel.get(), on_communicated, &run);
    GSource *limit = g_timeout_source_new(static_cast<guint>(timeout.value_or(std::chrono::hours(1)).count()));
    g_source_set_callback(limit, on_time_limit, &run, nullptr);
    g_source_attach(limit, context);
    while (!run.done)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    g_subprocess_wait(process.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    framework::shell::Completed completed;
    append(completed.stdout_text, run.out);
    append(completed.stderr_text, run.err);
    if (run.timed_out)
        return framework::Error{framework::ErrorCode::Timeout, "timed out"};
    if (g_subprocess_get_if_exited(process.get()))
        completed.code = g_subprocess_get_exit_status(process.get());
    else if (g_subprocess_get_if_signaled(process.get()))
        completed.signal = g_subprocess_get_term_sig(process.get());
    // A shell reports a program it cannot find with 127.
    if (g_subprocess_get_if_exited(process.get()) && completed.code == 127 && completed.stdout_text.empty())
        return not_found();
    return completed;
}

}  // namespace velmor::cli::testing
