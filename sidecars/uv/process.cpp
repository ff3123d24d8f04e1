/*
 * Starts a program with fork and execve and turns its end into one exit code. Both runners build
 * the child's environment, hand it to start_child and finish with wait_for; the capturing one
 * drains a pipe in between. The id of the running child sits in one atomic that the signal handler
 * reads, so the code is built for one child at a time.
 */
#include "process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace uv_stand_in {

namespace {

// The child that is running now; a stop that reaches us is passed on to it, so Python and pip end
// with us instead of running on unattended.
std::atomic<pid_t> running_child{0};
constexpr int forwarded_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Runs as a signal handler, so it does no more than load an atomic and call kill.
void forward_stop(int signal)
{
    const pid_t child = running_child.load();
    // Zero means that no child runs. kill with id 0 would signal our whole process group,
    // ourselves included.
    if (child > 0)
        ::kill(child, signal);
}

void install_forwarding()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = forward_stop;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART a waitpid or read that was blocked when the stop came goes on after the
    // handler.
    action.sa_flags = SA_RESTART;
    for (int signal : forwarded_signals)
        ::sigaction(signal, &action, nullptr);
}

// The result borrows the characters of `texts`, so those strings must stay alive and unchanged
// until execve has read them.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A name in `extra` replaces the inherited one instead of appearing twice. With A=1 and P_B=2
// inherited, prefix "P_" and extra A=3, the child gets A=3 alone.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &extra,
                                          const std::string &drop_prefix)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        std::string text{*entry};
        auto name = text.substr(0, text.find('='));
        // Each string starts with the empty prefix, so without the empty() test the default would
        // drop the whole environment.
        if (!extra.contains(name) && (drop_prefix.empty() || !name.starts_with(drop_prefix)))
            entries.push_back(std::move(text));
    }
    for (const auto &[name, value] : extra)
        entries.push_back(name + "=" + value);
    return entries;
}

int wait_for(pid_t pid)
{
    int status = 0;
    // EINTR only means that a signal came first, so the wait is repeated; another failure answers
    // 127.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            running_child.store(0);
            return 127;
        }
    }
    // Once reaped, the id may be given to an unrelated process, so the handler must not see it any
    // longer.
    running_child.store(0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGTERM (15) gives 143.
    return 128 + WTERMSIG(status);
}

// Starts `argv` with `env`, its standard output on `output` when that is not -1. The child ends
// when we do, even when we are killed outright. Answers the child's id, or the errno of the failure.
struct Started {
    pid_t pid{-1};
    int error{0};
};

Started start_child(std::vector<std::string> argv, std::vector<std::string> env, int output, int close_in_child)
{
    install_forwarding();
    auto arg_pointers = pointers(argv);
    auto env_pointers = pointers(env);
    // Carries the errno of a failed execve back to us. A successful execve closes the child's
    // write end through O_CLOEXEC, so the read below gets zero bytes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {-1, errno};
    // A stop that comes between the fork and the moment the child's id is stored would find no
    // child to pass it to and be lost, leaving the child running; it waits blocked until then.
    sigset_t stops, earlier;
    sigemptyset(&stops);
    for (int signal : forwarded_signals)
        sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &earlier);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because the cleanup calls may overwrite errno.
        const int error = errno;
        ::sigprocmask(SIG_SETMASK, &earlier, nullptr);
        ::close(report[0]);
        ::close(report[1]);
        return {-1, error};
    }
    if (pid == 0) {
        ::close(report[0]);
        // Until execve the child still has our handlers, so the defaults go back before the stops
        // are unblocked.
        for (int signal : forwarded_signals)
            ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &earlier, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id shows that.
        if (::getppid() != parent)
            ::_exit(127);
        // The copy made by dup2 does not carry close-on-exec, so it stays open in the new program.
        if (output >= 0 && ::dup2(output, STDOUT_FILENO) < 0)
            ::_exit(127);
        if (close_in_child >= 0)
            ::close(close_in_child);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        const int error = errno;
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    running_child.store(pid);
    ::sigprocmask(SIG_SETMASK, &earlier, nullptr);
    ::close(report[1]);
    // Waits until execve has succeeded or failed. Our own write end is closed by now; otherwise
    // the end would never arrive.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // The child has failed and is exiting; this reaps it and clears running_child.
        wait_for(pid);
        return {-1, error};
    }
    return {pid, 0};
}

}  // namespace

bool is_executable(const std::string &path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// `argv` must not be empty, and its first element must be a path, since execve does not search
// PATH.
int run_inherited(const std::vector<std::string> &argv, const std::map<std::string, std::string> &extra_env,
                  const std::string &drop_prefix)
{
    auto started = start_child(argv, environment_with(extra_env, drop_prefix), -1, -1);
    if (started.pid < 0) {
        std::fprintf(stderr, "error: failed to start %s: %s\n", argv[0].c_str(), std::strerror(started.error));
        return 2;
    }
    return wait_for(started.pid);
}

std::optional<Captured> run_captured(const std::vector<std::string> &argv)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // The child writes into the pipe as its standard output. Our copy of the write end is closed
    // right after, or the loop below would never see the end.
    auto started = start_child(argv, environment_with({}, {}), pipe_fds[1], pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (started.pid < 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    Captured captured;
    char buffer[4096];
    for (;;) {
        auto count = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (count > 0) {
            captured.out.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // Zero bytes means the writers are gone; a read error also stops here and keeps what was
        // collected.
        break;
    }
    ::close(pipe_fds[0]);
    // Waiting comes after reading: a child that fills the pipe would block for good if we waited
    // first.
    captured.code = wait_for(started.pid);
    return captured;
}

}  // namespace uv_stand_in
