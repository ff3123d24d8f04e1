#include "process_keeper.hpp"

#include "messages.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace framework::shell::detail {

namespace {

// Fixed descriptor numbers inside the keeper.
constexpr int keeper_life_fd = 3;
constexpr int keeper_status_fd = 4;
constexpr int first_free_fd = 5;
constexpr int stop_grace_ms = 2000;

// Everything below runs in the forked keeper or program: the parent has other threads, so only
// async-signal-safe calls are allowed there (no allocation, no locks, no stdio).

void close_from(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    rlimit limit{};
    int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(limit.rlim_cur) : 65536;
    for (int fd = first; fd < last; ++fd)
        ::close(fd);
}

[[noreturn]] void report_errno_and_exit(int status_fd, int error)
{
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

void set_disposition(int number, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits up to `timeout_ms` (-1: without end) for the program to end; true with its status.
bool wait_program(pid_t program, int pid_fd, int timeout_ms, int &status)
{
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        pid_t reaped = ::waitpid(program, &status, WNOHANG);
        if (reaped == program)
            return true;
        if (reaped < 0 && errno != EINTR)
            return false;
        int wait_ms = 100;
        if (timeout_ms >= 0) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
            if (spent >= timeout_ms)
                return false;
            wait_ms = static_cast<int>(timeout_ms - spent < wait_ms ? timeout_ms - spent : wait_ms);
        }
        if (pid_fd >= 0) {
            pollfd polled{pid_fd, POLLIN, 0};
            ::poll(&polled, 1, timeout_ms < 0 ? -1 : wait_ms);
        } else {
            timespec pause{0, static_cast<long>(wait_ms) * 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

[[noreturn]] void end_like(int status)
{
    if (WIFSIGNALED(status)) {
        int number = WTERMSIG(status);
        set_disposition(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), number);
        ::_exit(128 + number);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void run_program(const KeeperLaunch &launch, char *const *argv, char *const *envp)
{
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        set_disposition(number, SIG_DFL);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0)
        report_errno_and_exit(keeper_status_fd, errno);
    ::execve(launch.program.c_str(), argv, envp);
    report_errno_and_exit(keeper_status_fd, errno);
}

[[noreturn]] void run_keeper(const KeeperLaunch &launch, int life_fd, int status_fd, char *const *argv,
                             char *const *envp)
{
    ::setsid();
    // Its own name, so it is never taken for the application in a process list.
    ::prctl(PR_SET_NAME, "child-keeper", 0, 0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The keeper outlives a polite stop of the session so that it can report the program's end.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        set_disposition(number, SIG_IGN);
    set_disposition(SIGCHLD, SIG_DFL);

    int input = launch.stdin_fd >= 0 ? launch.stdin_fd : ::open("/dev/null", O_RDONLY);
    int sources[5] = {input, launch.stdout_fd, launch.stderr_fd, life_fd, status_fd};
    int high[5];
    for (int i = 0; i < 5; ++i)
        high[i] = ::fcntl(sources[i], F_DUPFD, 10);
    for (int i = 0; i < 5; ++i)
        ::dup2(high[i], i);
    close_from(first_free_fd);
    ::fcntl(keeper_life_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(keeper_status_fd, F_SETFD, FD_CLOEXEC);

    pid_t program = ::fork();
    if (program < 0)
        report_errno_and_exit(keeper_status_fd, errno);
    if (program == 0) {
        ::close(keeper_life_fd);
        run_program(launch, argv, envp);
    }

    // The program has the output pipes now; our copies would keep them open after it ends.
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null_fd, fd);
    if (null_fd > 2)
        ::close(null_fd);
    ::close(keeper_status_fd);

    int pid_fd = open_pidfd(program);
    int status = 0;
    for (;;) {
        pollfd polled[2] = {{keeper_life_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
        int count = pid_fd >= 0 ? 2 : 1;
        int ready = ::poll(polled, static_cast<nfds_t>(count), pid_fd >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (::waitpid(program, &status, WNOHANG) == program)
            end_like(status);
        if (polled[0].revents != 0)
            break;  // our parent is gone
    }

    ::kill(0, SIGTERM);
    if (wait_program(program, pid_fd, stop_grace_ms, status)) {
        ::kill(0, SIGKILL);  // whatever the program left in its session
        end_like(status);
    }
    ::kill(0, SIGKILL);
    ::_exit(137);
}

std::vector<char *> pointers_of(const std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto &text : texts)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string resolve_program(const std::string &name, std::optional<std::string_view> search)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *ours = std::getenv("PATH");
    std::string path{search ? *search : ours ? std::string_view{ours} : "/usr/local/bin:/usr/bin:/bin"};
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string folder = path.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string{"."} : folder) + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

Result<KeptProcess> start_kept(const KeeperLaunch &launch)
{
    int life[2];
    if (::pipe2(life, O_CLOEXEC) != 0)
        return Error{ErrorCode::Io, std::string{messages::pipe_failed}};
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(life[0]);
        ::close(life[1]);
        return Error{ErrorCode::Io, std::string{messages::pipe_failed}};
    }
    auto argv = pointers_of(launch.argv);
    auto envp = pointers_of(launch.envp);

    pid_t keeper = ::fork();
    if (keeper == 0)
        run_keeper(launch, life[0], status[1], argv.data(), envp.data());
    int fork_error = errno;
    ::close(life[0]);
    ::close(status[1]);
    if (keeper < 0) {
        ::close(life[1]);
        ::close(status[0]);
        return Error{ErrorCode::Io, std::string{messages::spawn_failed} + " " + launch.program + ": " +
                                        std::system_category().message(fork_error)};
    }

    // The status pipe closes when the program has been executed; an errno arrives when it was not.
    int start_error = 0;
    std::size_t got = 0;
    while (got < sizeof start_error) {
        auto count = ::read(status[0], reinterpret_cast<char *>(&start_error) + got, sizeof start_error - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(status[0]);
    if (got == sizeof start_error) {
        int ignored = 0;
        while (::waitpid(keeper, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(life[1]);
        auto code = start_error == ENOENT ? ErrorCode::NotFound : ErrorCode::Io;
        return Error{code, std::string{messages::spawn_failed} + " " + launch.program + ": " +
                               std::system_category().message(start_error)};
    }
    return KeptProcess{keeper, life[1]};
}

}  // namespace framework::shell::detail
