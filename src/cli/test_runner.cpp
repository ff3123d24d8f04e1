#include "cli/test_runner.hpp"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace velmor::cli::testing {

framework::Result<framework::shell::Completed> run_for_test(const framework::shell::CommandSpec &spec,
                                                            std::optional<std::chrono::milliseconds> timeout)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return framework::Error{framework::ErrorCode::Io, std::strerror(errno)};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto &[key, value] : spec.env)
            ::setenv(key.c_str(), value.c_str(), 1);
        if (spec.cwd && ::chdir(spec.cwd->c_str()) != 0)
            ::_exit(127);
        std::vector<char *> argv{const_cast<char *>(spec.program.c_str())};
        for (const auto &arg : spec.args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(spec.program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    framework::shell::Completed completed;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(1));
    int open_count = 2;
    bool timed_out = false;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? completed.stdout_text : completed.stderr_text).append(buffer, static_cast<std::size_t>(count));
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timed_out)
        return framework::Error{framework::ErrorCode::Timeout, "timed out"};
    if (WIFEXITED(status))
        completed.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        completed.signal = WTERMSIG(status);
    if (WIFEXITED(status) && completed.code == 127 && completed.stdout_text.empty())
        return framework::Error{framework::ErrorCode::NotFound, "No such file or directory (os error 2)"};
    return completed;
}

}  // namespace velmor::cli::testing
