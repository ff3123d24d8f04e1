// child-keeper: starts one program for the process that started it (its starter) and keeps the
// program from outliving that process. process_keeper.cpp starts it; it finds it beside its own
// executable.
//
// Descriptors it is started with:
//   0, 1, 2  the program's standard streams
//   3        the read end of the starter's life pipe: it reads end of file once the starter ended
//   4        the status pipe: an errno when the program could not be started; closed once it runs
// Arguments: FOLDER PROGRAM ARGV0 [ARGUMENTS...]: the folder to run in (empty: this one), the path
// to execute and the program's argument list. The program gets this process's environment.
//
// The keeper leads a session of its own (the starter sets it up). When the life pipe ends it stops
// that session: SIGTERM, a grace, then SIGKILL. While the program runs the keeper mirrors it: it
// ends with the program's exit status or signal.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int life_fd = 3;
constexpr int status_fd = 4;
constexpr int first_free_fd = 5;
constexpr int stop_grace_ms = 2000;
constexpr int argument_count = 4;  // our name, the folder, the program, its argv[0]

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

[[noreturn]] void report_errno_and_exit(int error)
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

// Waits up to `timeout_ms` for the program to end; true with its status.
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
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
        if (spent >= timeout_ms)
            return false;
        int wait_ms = static_cast<int>(timeout_ms - spent < 100 ? timeout_ms - spent : 100);
        if (pid_fd >= 0) {
            pollfd polled{pid_fd, POLLIN, 0};
            ::poll(&polled, 1, wait_ms);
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

[[noreturn]] void run_program(const char *folder, const char *program, char **argv)
{
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        set_disposition(number, SIG_DFL);
    if (*folder != '\0' && ::chdir(folder) != 0)
        report_errno_and_exit(errno);
    ::execve(program, argv, environ);
    report_errno_and_exit(errno);
}

}  // namespace

int main(int argc, char **argv)
{
    // Started by hand, or by a starter that does not speak this protocol: nothing to keep.
    if (argc < argument_count || ::fcntl(life_fd, F_GETFD) < 0 || ::fcntl(status_fd, F_GETFD) < 0)
        return 2;
    const char *folder = argv[1];
    const char *program = argv[2];
    char **program_argv = argv + 3;

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The keeper outlives a polite stop of the session so that it can report the program's end.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        set_disposition(number, SIG_IGN);
    set_disposition(SIGCHLD, SIG_DFL);

    close_from(first_free_fd);
    ::fcntl(life_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(status_fd, F_SETFD, FD_CLOEXEC);

    pid_t child = ::fork();
    if (child < 0)
        report_errno_and_exit(errno);
    if (child == 0) {
        ::close(life_fd);
        run_program(folder, program, program_argv);
    }

    // The program has the output pipes now; our copies would keep them open after it ends.
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null_fd, fd);
    if (null_fd > 2)
        ::close(null_fd);
    ::close(status_fd);

    int pid_fd = open_pidfd(child);
    int status = 0;
    for (;;) {
        pollfd polled[2] = {{life_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
        int count = pid_fd >= 0 ? 2 : 1;
        int ready = ::poll(polled, static_cast<nfds_t>(count), pid_fd >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (::waitpid(child, &status, WNOHANG) == child)
            end_like(status);
        if (polled[0].revents != 0)
            break;  // the starter is gone
    }

    ::kill(0, SIGTERM);
    if (wait_program(child, pid_fd, stop_grace_ms, status)) {
        ::kill(0, SIGKILL);  // whatever the program left in its session
        end_like(status);
    }
    ::kill(0, SIGKILL);
    return 137;
}
