#include "child_process.hpp"

#include "messages.hpp"
#include "process_keeper.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace framework::shell::detail {

namespace {

constexpr std::size_t read_chunk_bytes = 64 * 1024;
// How long `terminate` waits for a child it had to kill; only a child stuck in the kernel takes long.
constexpr std::chrono::seconds kill_reap_limit{5};

std::string errno_text(int error) { return std::system_category().message(error); }

// Closes a descriptor once; -1 means "nothing to close".
void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct Pipe {
    int read{-1};
    int write{-1};
    void close_both()
    {
        close_fd(read);
        close_fd(write);
    }
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error{ErrorCode::Io, std::string{messages::pipe_failed}};
    return Pipe{fds[0], fds[1]};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A SIGPIPE from a write to a child that has gone would end the whole application.
void ignore_sigpipe_once()
{
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string> &overrides)
{
    std::map<std::string, std::string> all;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string_view text{*entry};
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        all.emplace(std::string{text.substr(0, equals)}, std::string{text.substr(equals + 1)});
    }
    for (const auto &[key, value] : overrides)
        all[key] = value;

    std::vector<std::string> result;
    result.reserve(all.size());
    for (const auto &[key, value] : all)
        result.push_back(key + "=" + value);
    return result;
}

// A child of this process, the program itself or its keeper, whose exit status the reader thread
// collects with `collect`.
class WatchedChild final : public Child {
public:
    WatchedChild(pid_t pid, bool group, int stdin_fd, int life_fd = -1)
        : m_pid(pid), m_group(group), m_stdin_fd(stdin_fd), m_life_fd(life_fd)
    {}

    ~WatchedChild() override
    {
        int fd = m_stdin_fd.exchange(-1);
        close_fd(fd);
        close_fd(m_life_fd);
    }

    int pid() const override { return m_pid; }

    Result<void> kill() override { return send(SIGKILL); }

    Result<void> terminate(std::chrono::milliseconds grace) override
    {
        auto sent = send(SIGTERM);
        if (!sent)
            return sent;
        std::unique_lock lock(m_mutex);
        if (m_ended.wait_for(lock, grace, [this] { return m_reaped; }))
            return {};
        lock.unlock();
        auto killed = send(SIGKILL);
        if (!killed)
            return killed;
        // SIGKILL cannot be ignored, so the end follows; waiting for it means a caller that exits
        // right after this does not leave the child running behind it.
        lock.lock();
        m_ended.wait_for(lock, kill_reap_limit, [this] { return m_reaped; });
        return {};
    }

    Result<void> write_stdin(const std::string &bytes) override
    {
        int fd = m_stdin_fd.load();
        if (fd < 0)
            return Error{ErrorCode::Unavailable, std::string{messages::stdin_closed}};
        std::size_t written = 0;
        while (written < bytes.size()) {
            auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return Error{ErrorCode::Io, std::string{messages::stdin_closed}};
            written += static_cast<std::size_t>(count);
        }
        return {};
    }

    // Collects the child's exit status, under the lock that `send` takes: no signal ever goes to a
    // recycled process id. Blocks until the child has ended.
    int collect()
    {
        std::lock_guard lock(m_mutex);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

    // The exit status has been collected: no signal goes out from now on, and the input closes.
    void ended()
    {
        {
            std::lock_guard lock(m_mutex);
            m_reaped = true;
        }
        m_ended.notify_all();
        int fd = m_stdin_fd.exchange(-1);
        close_fd(fd);
    }

private:
    // The child's id stays its own until `collect` has taken its status, which happens under the
    // same lock; a group's id until its last member is collected, and its leader is the child.
    Result<void> send(int signal_number)
    {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return {};
        if (::kill(m_group ? -m_pid : m_pid, signal_number) != 0 && errno != ESRCH)
            return Error{ErrorCode::Io, std::string{messages::not_running} + ": " + errno_text(errno)};
        return {};
    }

    const pid_t m_pid;
    const bool m_group;
    std::atomic<int> m_stdin_fd;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_reaped{false};
    int m_life_fd;  // a kept child's session is stopped when this closes
};

// Reads what is waiting. Returns false once the pipe is at its end (or broken).
bool read_available(int fd, Stream stream, const Sink &sink)
{
    std::array<char, read_chunk_bytes> buffer;
    for (;;) {
        auto count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            sink.on_bytes(stream, std::string_view{buffer.data(), static_cast<std::size_t>(count)});
            continue;
        }
        if (count == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        sink.on_error(errno_text(errno));
        return false;
    }
}

// What the reader thread keeps while it watches one child, on a main context of its own.
struct Watch {
    WatchedChild &child;
    Sink sink;
    std::array<int, 2> pipes;
    std::array<GSource *, 2> readers{};
    int pid_fd{-1};  // the child's pid descriptor
    bool ended{false};
    int wait_status{0};
};

constexpr std::array<Stream, 2> watched_streams{Stream::Stdout, Stream::Stderr};

template <std::size_t Index>
gboolean on_readable(gint fd, GIOCondition, gpointer data)
{
    auto &watch = *static_cast<Watch *>(data);
    if (read_available(fd, watched_streams[Index], watch.sink))
        return G_SOURCE_CONTINUE;
    close_fd(watch.pipes[Index]);
    g_source_unref(watch.readers[Index]);
    watch.readers[Index] = nullptr;
    return G_SOURCE_REMOVE;
}

template <std::size_t Index>
void add_reader(Watch &watch, GMainContext *context)
{
    GSource *source = g_unix_fd_source_new(watch.pipes[Index], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(on_readable<Index>), &watch, nullptr);
    g_source_attach(source, context);
    watch.readers[Index] = source;
}

gboolean on_child_ended(gint, GIOCondition, gpointer data)
{
    auto &watch = *static_cast<Watch *>(data);
    watch.wait_status = watch.child.collect();
    watch.ended = true;
    return G_SOURCE_REMOVE;
}

// Pid file descriptors tell us when the child itself ended. Older kernels lack them; we then wait
// for the pipes to close.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

// Hears of the child's end, so we know it ended even while a grandchild still holds its output
// pipes open.
void watch_end(Watch &watch, GMainContext *context)
{
    watch.pid_fd = open_pidfd(watch.child.pid());
    if (watch.pid_fd < 0)
        return;
    GSource *source = g_unix_fd_source_new(watch.pid_fd, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(on_child_ended), &watch, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

void watch_child(std::shared_ptr<WatchedChild> child, int out_fd, int err_fd, Sink sink)
{
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);

    Watch watch{*child, std::move(sink), {out_fd, err_fd}};
    add_reader<0>(watch, context);
    add_reader<1>(watch, context);
    watch_end(watch, context);

    while ((watch.pipes[0] >= 0 || watch.pipes[1] >= 0) && !watch.ended)
        g_main_context_iteration(context, TRUE);

    // What the child wrote before it ended is already in the pipes; take it, then stop listening.
    for (std::size_t p = 0; p < watch.pipes.size(); ++p) {
        if (watch.readers[p]) {
            g_source_destroy(watch.readers[p]);
            g_source_unref(watch.readers[p]);
            watch.readers[p] = nullptr;
        }
        if (watch.pipes[p] >= 0)
            read_available(watch.pipes[p], watched_streams[p], watch.sink);
        close_fd(watch.pipes[p]);
    }
    if (!watch.ended && watch.pid_fd < 0) {
        watch.wait_status = child->collect();
        watch.ended = true;
    }
    while (!watch.ended)
        g_main_context_iteration(context, TRUE);
    close_fd(watch.pid_fd);
    child->ended();

    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    int status = watch.wait_status;
    std::optional<int> code, signal_number;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        signal_number = WTERMSIG(status);
    watch.sink.on_exit(code, signal_number);
}

Result<std::shared_ptr<Child>> watch(std::shared_ptr<WatchedChild> child, Pipe &out, Pipe &err, Sink sink)
{
    set_nonblocking(out.read);
    set_nonblocking(err.read);
    std::thread(watch_child, child, out.read, err.read, std::move(sink)).detach();
    return std::shared_ptr<Child>(child);
}

// The program's path: as given when it holds a slash, else the first executable on the PATH the
// child gets.
std::string program_path(const CommandSpec &spec)
{
    auto path = spec.env.find("PATH");
    if (path == spec.env.end())
        return resolve_program(spec.program);
    return resolve_program(spec.program, path->second);
}

// Starts the program with the pipes' child ends as its standard streams, then closes our copies of
// those ends, so that the pipes end when the child and its children have closed theirs.
// posix_spawn does not copy this process: the child borrows our memory until it executes the
// program. A fork of the shell (its web view, its many threads) copies the page tables with the
// memory map locked, and every page written afterwards takes a copy-on-write fault, which stalls
// all our threads at start. The child starts with no blocked signals and the default handling of
// the ones we change (we ignore SIGPIPE), and leads a group or session when asked; a group set up
// here exists before the spawn returns, so it can be signalled at once.
Result<pid_t> start_process(const CommandSpec &spec, Input input, Pipe &in, Pipe &out, Pipe &err)
{
    SpawnSettings settings;
    auto *actions = &settings.actions;
    if (input == Input::Pipe)
        posix_spawn_file_actions_adddup2(actions, in.read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, err.write, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(actions, spec.cwd->c_str());

    auto *attributes = &settings.attributes;
    short flags = settings.clean_signals();
    if (spec.new_session)
        flags |= POSIX_SPAWN_SETSID;
    else if (spec.new_process_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes, 0);
    posix_spawnattr_setflags(attributes, flags);

    std::vector<std::string> arguments{spec.program};
    arguments.insert(arguments.end(), spec.args.begin(), spec.args.end());
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto environment = merged_environment(spec.env);
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A name found on no folder of the PATH is missing, never a file of that name in our folder.
    auto program = program_path(spec);
    pid_t pid = 0;
    int error = program.find('/') == std::string::npos
                    ? ENOENT
                    : ::posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), envp.data());
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (error != 0) {
        auto code = error == ENOENT ? ErrorCode::NotFound : ErrorCode::Io;
        return Error{code, std::string{messages::spawn_failed} + " " + spec.program + ": " + errno_text(error)};
    }
    return pid;
}

}  // namespace

Result<std::shared_ptr<Child>> spawn_process(const CommandSpec &spec, Input input, Sink sink)
{
    ignore_sigpipe_once();

    auto in = make_pipe();
    if (!in)
        return in.error();
    auto out = make_pipe();
    if (!out) {
        in->close_both();
        return out.error();
    }
    auto err = make_pipe();
    if (!err) {
        in->close_both();
        out->close_both();
        return err.error();
    }

    if (spec.end_with_parent) {
        KeeperLaunch launch;
        launch.program = resolve_program(spec.program);
        launch.argv.push_back(spec.program);
        launch.argv.insert(launch.argv.end(), spec.args.begin(), spec.args.end());
        launch.envp = merged_environment(spec.env);
        launch.cwd = spec.cwd.value_or("");
        launch.stdin_fd = input == Input::Pipe ? in->read : -1;
        launch.stdout_fd = out->write;
        launch.stderr_fd = err->write;
        auto kept = start_kept(launch);
        close_fd(in->read);
        close_fd(out->write);
        close_fd(err->write);
        if (!kept) {
            in->close_both();
            out->close_both();
            err->close_both();
            return kept.error();
        }
        if (input == Input::Null)
            close_fd(in->write);
        return watch(std::make_shared<WatchedChild>(kept->pid, true, in->write, kept->life_fd), *out, *err,
                     std::move(sink));
    }

    auto pid = start_process(spec, input, *in, *out, *err);
    if (!pid) {
        in->close_both();
        out->close_both();
        err->close_both();
        return pid.error();
    }

    if (input == Input::Null)
        close_fd(in->write);
    bool group = spec.new_process_group || spec.new_session;
    return watch(std::make_shared<WatchedChild>(*pid, group, in->write), *out, *err, std::move(sink));
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)> &emit)
{
    while (!bytes.empty()) {
        auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            m_pending.append(bytes);
            while (m_pending.size() >= max_line_bytes) {
                emit(m_pending.substr(0, max_line_bytes));
                m_pending.erase(0, max_line_bytes);
            }
            return;
        }
        m_pending.append(bytes.substr(0, newline));
        bytes.remove_prefix(newline + 1);
        if (!m_pending.empty() && m_pending.back() == '\r')
            m_pending.pop_back();
        emit(std::move(m_pending));
        m_pending.clear();
    }
}

void LineSplitter::finish(const std::function<void(std::string)> &emit)
{
    if (m_pending.empty())
        return;
    if (m_pending.back() == '\r')
        m_pending.pop_back();
    emit(std::move(m_pending));
    m_pending.clear();
}

std::string valid_utf8(std::string_view bytes)
{
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return std::string{bytes};
    gchar *fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string result{fixed};
    g_free(fixed);
    return result;
}

}  // namespace framework::shell::detail
