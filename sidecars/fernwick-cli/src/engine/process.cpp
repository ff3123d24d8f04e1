/*
 * Starts programs without a shell and, through run, feeds their input and gathers their output
 * until both output pipes close, the time-out passes or an abort flag is set. spawn builds the
 * pipes, environment and child attributes and hands back the parent's pipe ends; run owns those
 * ends from there, closes them and reaps the child. Since a spawned child leads its own process
 * group, run can kill the processes it started along with it, as long as they stayed in that
 * group.
 */
#include "engine/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fernwick::process {

ExecTexts::ExecTexts(const std::vector<std::string> &argv, const std::map<std::string, std::string> &overrides)
    : m_arg_texts{argv}
{
    for (char **entry = environ; *entry; ++entry) {
        std::string text{*entry};
        // The name is the text before the first equals sign: with an override for PATH, the
        // inherited PATH=/bin is left out here and the override is added below, so the name
        // appears once.
        if (!overrides.count(text.substr(0, text.find('='))))
            m_env_texts.push_back(std::move(text));
    }
    for (const auto &[name, value] : overrides)
        m_env_texts.push_back(name + "=" + value);
    // Pointers are taken only once all the texts are in place, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto &text : m_env_texts)
        m_envp.push_back(text.data());
    // exec finds the end of both vectors by their null entry.
    m_envp.push_back(nullptr);
    for (auto &arg : m_arg_texts)
        m_argv.push_back(arg.data());
    m_argv.push_back(nullptr);
}

void reset_signals_in_child()
{
    sigset_t all;
    sigemptyset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        std::signal(signal_number, SIG_DFL);
}

namespace {

void close_all(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

// Writes to a pipe whose reader may be gone: the broken pipe comes back as EPIPE, never as a
// SIGPIPE that would end the whole server.
ssize_t write_without_signal(int fd, const char *data, std::size_t size)
{
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const auto n = ::write(fd, data, size);
    const int error = errno;
    // The SIGPIPE of a failed write is pending while blocked and would be delivered as soon as the
    // old mask returns, so it is taken off first. If the caller had SIGPIPE blocked already, it is
    // left pending, as a plain write would leave it.
    if (n < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls above may change errno, and the caller tells a full pipe from a broken one by it.
    errno = error;
    return n;
}

}  // namespace

Result<Child> spawn(const std::vector<std::string> &argv, const SpawnOptions &options)
{
    auto failed = [](const std::string &reason) { return ApiError{500, "ProcessStartError", reason}; };
    if (argv.empty() || argv.front().empty())
        return failed("No program to run");
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // O_CLOEXEC is set as the pipes are made, so a child that another thread starts at the same
    // moment does not keep a copy across exec and hold a pipe open. The copies made by dup2 for
    // descriptors 0 to 2 do not carry the flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        (!options.merge_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        // Read before close_all, whose close calls may overwrite errno.
        const std::string reason = std::strerror(errno);
        close_all({in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
        return failed("Could not start " + argv.front() + ": " + reason);
    }

    ExecTexts exec_texts{argv, options.env};

    // posix_spawn starts the child without copying the server's memory map (a fork of a large,
    // busy server costs in proportion to its size), and reports a program that cannot run, or a
    // folder it cannot enter, as its result.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
    // Nothing else of the server (sockets, the database) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // Its own process group, the stop signals unblocked and at their defaults, as a fresh program expects.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group numbered as the child's pid, which is what lets run kill the group
    // through the negated pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The program is looked up on the child's PATH when the caller gives one of its own.
    std::string program = argv.front();
    // posix_spawnp searches the server's own PATH, so a PATH in options.env is walked here. For
    // "/a::/b" and the program "tool" it tries /a/tool, ./tool and /b/tool, an empty piece meaning
    // the current folder. Without a match the bare name goes on to posix_spawnp and its usual
    // search.
    if (const auto path = options.env.find("PATH");
        path != options.env.end() && program.find('/') == std::string::npos) {
        std::size_t start = 0;
        while (start <= path->second.size()) {
            auto end = path->second.find(':', start);
            if (end == std::string::npos)
                end = path->second.size();
            const auto candidate =
                (end > start ? path->second.substr(start, end - start) : std::string{"."}) + "/" + argv.front();
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            start = end + 1;
        }
    }
    pid_t pid = -1;
    const int error =
        ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, exec_texts.argv(), exec_texts.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child holds its own copies by now. If the parent kept the write ends of the outputs,
    // reading them would never reach end of file.
    close_all({in_pipe[0], out_pipe[1], err_pipe[1]});
    if (error != 0) {
        close_all({in_pipe[1], out_pipe[0], err_pipe[0]});
        std::error_code ec;
        // The error number alone does not tell a missing program from a missing folder, so the
        // folder is named only when it turns out not to be a directory.
        const bool folder = !options.cwd.empty() && !std::filesystem::is_directory(options.cwd, ec);
        return failed("Could not run " + argv.front() + (folder ? " in " + options.cwd : "") + ": " +
                      std::strerror(error));
    }
    return Child{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

Output run(const std::vector<std::string> &argv, const Options &options)
{
    Output output;
    if (argv.empty())
        return output;
    auto started = spawn(argv, {.cwd = options.cwd, .env = options.env, .merge_stderr = options.merge_stderr});
    if (!started) {
        output.err = started.error().message;
        return output;
    }
    const Child child = *started;

    // One loop feeds the input and drains both outputs, so a child that answers while it reads
    // never waits on a full pipe of ours, whatever the sizes.
    int input_fd = child.in;
    std::size_t written = 0;
    // Closing at once gives the child end of file, so a program that reads its input does not wait
    // for any.
    if (options.input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    } else {
        ::fcntl(input_fd, F_SETFL, ::fcntl(input_fd, F_GETFL) | O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Slots: 0 output, 1 error, 2 input.
    pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {input_fd, POLLOUT, 0}};
    char buffer[65536];
    bool killed = false;
    auto open_outputs = [&] { return (fds[0].fd >= 0 ? 1 : 0) + (fds[1].fd >= 0 ? 1 : 0); };
    auto close_input = [&] {
        if (fds[2].fd >= 0)
            ::close(fds[2].fd);
        fds[2].fd = -1;
    };
    // The loop ends when both outputs are closed, not when the child exits, so output still in the
    // pipes after its exit is collected.
    while (open_outputs() > 0) {
        if (options.abort && options.abort->load()) {
            output.aborted = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            output.timed_out = true;
            break;
        }
        // Waiting at most 100 ms at a time bounds how late an abort is noticed, since the flag
        // does not wake poll.
        const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && options.on_output)
            options.on_output({});
        if (ready <= 0)
            continue;
        // The pipe is non-blocking and may take only part of the input; `written` remembers where
        // the next round goes on.
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const auto n =
                write_without_signal(fds[2].fd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A child that stops reading (closed its input, exited) takes no more.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= options.input.size())
                close_input();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips a negative descriptor, and open_outputs counts the slot as closed.
                fds[i].fd = -1;
                continue;
            }
            // Output past max_output is still read and dropped, or the child would block on a full
            // pipe. With a limit of 100 and 90 bytes held, a read of 30 adds 10, while on_output
            // receives all 30.
            auto &target = i == 0 ? output.out : output.err;
            if (target.size() < options.max_output)
                target.append(buffer, static_cast<std::size_t>(
                                          std::min<long>(n, static_cast<long>(options.max_output - target.size()))));
            if (i == 0 && options.on_output)
                options.on_output(std::string{buffer, static_cast<std::size_t>(n)});
        }
    }
    // Must come before waitpid: a child still reading its input would otherwise never see the end
    // of it.
    close_input();
    // An output is still open only when the loop was left early, by abort, time-out or a failed
    // poll.
    if (open_outputs() > 0) {
        ::kill(-child.pid, SIGKILL);
        killed = true;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0)
                ::close(fds[i].fd);
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child, or one ended by a signal, keeps the exit code -1.
    if (!killed && WIFEXITED(status))
        output.exit_code = WEXITSTATUS(status);
    return output;
}

}  // namespace fernwick::process
