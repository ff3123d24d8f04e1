#include "child_process.hpp"

#include "messages.hpp"
#include "process_keeper.hpp"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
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

// Pid file descriptors tell us when the child itself ended, even when a grandchild still holds
// its output pipes open. Older kernels lack them; we then wait for the pipes to close.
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

std::vector<char *> pointers_of(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, bool group, int stdin_fd, int life_fd = -1)
        : m_pid(pid), m_group(group), m_stdin_fd(stdin_fd), m_life_fd(life_fd)
    {
    }

    ~PosixChild() override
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

    // Collects the exit status. With `already_ended` the child is known to be a zombie, so the
    // reap does not block and can happen under the lock that `send` takes: no signal ever goes
    // to a recycled process id.
    int reap(bool already_ended)
    {
        if (!already_ended) {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        }
        int status = 0;
        {
            std::lock_guard lock(m_mutex);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_reaped = true;
        }
        m_ended.notify_all();
        int fd = m_stdin_fd.exchange(-1);
        close_fd(fd);
        return status;
    }

private:
    Result<void> send(int signal_number)
    {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return {};
        pid_t target = m_group ? -m_pid : m_pid;
        if (::kill(target, signal_number) != 0 && errno != ESRCH)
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

void watch_child(std::shared_ptr<PosixChild> child, int out_fd, int err_fd, Sink sink)
{
    int pid_fd = open_pidfd(child->pid());
    bool child_ended = false;
    std::array<int, 2> pipes{out_fd, err_fd};
    const std::array<Stream, 2> streams{Stream::Stdout, Stream::Stderr};

    while ((pipes[0] >= 0 || pipes[1] >= 0) && !child_ended) {
        std::array<pollfd, 3> polled{};
        std::size_t count = 0;
        for (int fd : pipes)
            if (fd >= 0)
                polled[count++] = pollfd{fd, POLLIN, 0};
        if (pid_fd >= 0)
            polled[count++] = pollfd{pid_fd, POLLIN, 0};

        if (::poll(polled.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            sink.on_error(errno_text(errno));
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (polled[i].revents == 0)
                continue;
            if (polled[i].fd == pid_fd) {
                child_ended = true;
                continue;
            }
            for (std::size_t p = 0; p < pipes.size(); ++p)
                if (pipes[p] == polled[i].fd && !read_available(pipes[p], streams[p], sink))
                    close_fd(pipes[p]);
        }
    }

    // What the child wrote before it ended is already in the pipes; take it, then stop listening.
    for (std::size_t p = 0; p < pipes.size(); ++p) {
        if (pipes[p] >= 0)
            read_available(pipes[p], streams[p], sink);
        close_fd(pipes[p]);
    }

    int status = child->reap(child_ended);
    close_fd(pid_fd);

    std::optional<int> code, signal_number;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        signal_number = WTERMSIG(status);
    sink.on_exit(code, signal_number);
}

Result<std::shared_ptr<Child>> watch(std::shared_ptr<PosixChild> child, Pipe &out, Pipe &err, Sink sink)
{
    set_nonblocking(out.read);
    set_nonblocking(err.read);
    std::thread(watch_child, child, out.read, err.read, std::move(sink)).detach();
    return std::shared_ptr<Child>(child);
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
        return watch(std::make_shared<PosixChild>(kept->pid, true, in->write, kept->life_fd), *out, *err,
                     std::move(sink));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::Null)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in->read, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write, 1);
    posix_spawn_file_actions_adddup2(&actions, err->write, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (spec.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (spec.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> argument_texts;
    argument_texts.push_back(spec.program);
    argument_texts.insert(argument_texts.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers_of(argument_texts);
    auto environment_texts = merged_environment(spec.env);
    auto envp = pointers_of(environment_texts);

    pid_t pid = -1;
    int failure = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    close_fd(in->read);
    close_fd(out->write);
    close_fd(err->write);
    if (failure != 0) {
        in->close_both();
        out->close_both();
        err->close_both();
        auto code = failure == ENOENT ? ErrorCode::NotFound : ErrorCode::Io;
        return Error{code, std::string{messages::spawn_failed} + " " + spec.program + ": " + errno_text(failure)};
    }

    if (input == Input::Null)
        close_fd(in->write);
    bool group = spec.new_process_group || spec.new_session;
    return watch(std::make_shared<PosixChild>(pid, group, in->write), *out, *err, std::move(sink));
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
