#include "process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace uv_stand_in {

namespace {

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string> &extra,
                                          const std::string &drop_prefix)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        std::string text{*entry};
        auto name = text.substr(0, text.find('='));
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
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

bool is_executable(const std::string &path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

int run_inherited(const std::vector<std::string> &argv, const std::map<std::string, std::string> &extra_env,
                  const std::string &drop_prefix)
{
    auto args = argv;
    auto env = environment_with(extra_env, drop_prefix);
    auto arg_pointers = pointers(args);
    auto env_pointers = pointers(env);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, arg_pointers.data(), env_pointers.data());
    if (failed != 0) {
        std::fprintf(stderr, "error: failed to start %s: %s\n", args[0].c_str(), std::strerror(failed));
        return 2;
    }
    return wait_for(pid);
}

std::optional<Captured> run_captured(const std::vector<std::string> &argv)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

    auto args = argv;
    auto arg_pointers = pointers(args);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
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
        break;
    }
    ::close(pipe_fds[0]);
    captured.code = wait_for(pid);
    return captured;
}

}  // namespace uv_stand_in
