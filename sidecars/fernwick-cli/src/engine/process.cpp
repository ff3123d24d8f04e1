#include "engine/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fernwick::process {

ExecTexts::ExecTexts(const std::vector<std::string> &argv, const std::map<std::string, std::string> &overrides)
    : m_arg_texts{argv}
{
    for (char **entry = environ; *entry; ++entry) {
        std::string text{*entry};
        if (!overrides.count(text.substr(0, text.find('='))))
            m_env_texts.push_back(std::move(text));
    }
    for (const auto &[name, value] : overrides)
        m_env_texts.push_back(name + "=" + value);
    for (auto &text : m_env_texts)
        m_envp.push_back(text.data());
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

Output run(const std::vector<std::string> &argv, const Options &options)
{
    Output output;
    if (argv.empty())
        return output;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return output;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return output;
    }
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            ::close(fd);
        return output;
    }

    ExecTexts exec_texts{argv, options.env};

    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            ::close(fd);
        return output;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        reset_signals_in_child();
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        // Nothing else of the server (sockets, the database) reaches the command.
        ::close_range(3, ~0U, 0);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        ::execvpe(exec_texts.argv()[0], exec_texts.argv(), exec_texts.envp());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (!options.input.empty()) {
        std::size_t written = 0;
        while (written < options.input.size()) {
            const auto n = ::write(in_pipe[1], options.input.data() + written, options.input.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
    }
    ::close(in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[16384];
    bool killed = false;
    while (open_count > 0) {
        if (options.abort && options.abort->load()) {
            output.aborted = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            output.timed_out = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && options.on_output)
            options.on_output({});
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            auto &target = i == 0 ? output.out : output.err;
            if (target.size() < options.max_output)
                target.append(buffer, static_cast<std::size_t>(std::min<long>(n, static_cast<long>(options.max_output - target.size()))));
            if (i == 0 && options.on_output)
                options.on_output(std::string{buffer, static_cast<std::size_t>(n)});
        }
    }
    if (open_count > 0) {
        ::kill(-pid, SIGKILL);
        killed = true;
        for (auto &fd : fds)
            if (fd.fd >= 0)
                ::close(fd.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status))
        output.exit_code = WEXITSTATUS(status);
    return output;
}

} // namespace fernwick::process
