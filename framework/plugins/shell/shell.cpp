/*
 * Starts programs through detail::spawn_process, which reports back through the three callbacks of
 * a Sink. One entry point cuts the bytes into lines and forwards them as events while the child
 * runs; the other gathers both streams whole and blocks until the exit callback or the time-out.
 * State the callbacks share sits behind a shared_ptr they capture, so it outlives the call that
 * made it. A small helper builds paths beside the executable.
 */
#include "framework/plugins/shell.hpp"

#include "child_process.hpp"
#include "messages.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace framework::shell {

Result<std::shared_ptr<Child>> spawn(const CommandSpec &spec, std::function<void(const OutputEvent &)> on_output)
{
    struct Lines {
        detail::LineSplitter out;
        detail::LineSplitter err;
    };
    auto lines = std::make_shared<Lines>();
    auto deliver = [on_output](OutputKind kind) {
        return [on_output, kind](std::string line) {
            // Checked per line, after splitting, so a character cut between two chunks is joined
            // again first.
            on_output(OutputEvent{kind, detail::valid_utf8(line), std::nullopt, std::nullopt});
        };
    };

    detail::Sink sink;
    sink.on_bytes = [lines, deliver](detail::Stream stream, std::string_view bytes) {
        if (stream == detail::Stream::Stdout)
            lines->out.feed(bytes, deliver(OutputKind::Stdout));
        else
            lines->err.feed(bytes, deliver(OutputKind::Stderr));
    };
    sink.on_error = [on_output](std::string_view message) {
        on_output(OutputEvent{OutputKind::Error, std::string{message}, std::nullopt, std::nullopt});
    };
    sink.on_exit = [lines, deliver, on_output](std::optional<int> code, std::optional<int> signal) {
        // A last line without a newline is still held in the splitter; flushing before Terminated
        // delivers it ahead of the end.
        lines->out.finish(deliver(OutputKind::Stdout));
        lines->err.finish(deliver(OutputKind::Stderr));
        on_output(OutputEvent{OutputKind::Terminated, {}, code, signal});
    };
    return detail::spawn_process(spec, detail::Input::Pipe, std::move(sink));
}

Result<Completed> run(const CommandSpec &spec, std::optional<std::chrono::milliseconds> timeout,
                      const std::function<void(const std::shared_ptr<Child> &)> &started)
{
    struct Collected {
        std::mutex mutex;
        std::condition_variable ended;
        bool done{false};
        Completed result;
    };
    auto collected = std::make_shared<Collected>();

    detail::Sink sink;
    sink.on_bytes = [collected](detail::Stream stream, std::string_view bytes) {
        std::lock_guard lock(collected->mutex);
        auto &text = stream == detail::Stream::Stdout ? collected->result.stdout_text : collected->result.stderr_text;
        text.append(bytes);
    };
    sink.on_error = [](std::string_view) {};
    sink.on_exit = [collected](std::optional<int> code, std::optional<int> signal) {
        {
            std::lock_guard lock(collected->mutex);
            // With no exit code, as after SIGKILL, code becomes -1 and signal holds the cause.
            collected->result.code = code.value_or(-1);
            collected->result.signal = signal;
            collected->done = true;
        }
        collected->ended.notify_all();
    };

    auto child = detail::spawn_process(spec, detail::Input::Null, std::move(sink));
    if (!child)
        return child.error();
    // Runs without the mutex and before the wait begins, so time spent here does not count towards
    // the time-out.
    if (started)
        started(*child);

    std::unique_lock lock(collected->mutex);
    auto is_done = [&] { return collected->done; };
    if (!timeout) {
        collected->ended.wait(lock, is_done);
        return collected->result;
    }
    if (collected->ended.wait_for(lock, *timeout, is_done))
        return collected->result;

    // The sink callbacks take this mutex, so it is released around kill. The second wait has no
    // limit, and Timeout is returned even if the program ended by itself meanwhile.
    lock.unlock();
    (void)(*child)->kill();
    lock.lock();
    collected->ended.wait(lock, is_done);
    return Error{ErrorCode::Timeout, std::string{messages::timed_out}};
}

std::string sidecar_path(const std::string &name)
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return name;
    // For /opt/app/main and "tool" this gives /opt/app/tool, whether or not that file exists.
    return (executable.parent_path() / name).string();
}

}  // namespace framework::shell
