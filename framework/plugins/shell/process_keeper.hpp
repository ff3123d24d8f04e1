#pragma once

#include <signal.h>
#include <spawn.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

// Starts a program that must not outlive this process. A keeper process (the child-keeper program
// beside our executable) leads a new session and starts the program inside it; when our end of the
// keeper's life pipe closes (this process ended, however it ended), the keeper stops the session:
// SIGTERM, a grace, then SIGKILL. While the program runs the keeper mirrors it: it ends with the
// program's exit status or signal.
namespace framework::shell::detail {

struct KeeperLaunch {
    std::string program;              // resolved path, executed with execve
    std::vector<std::string> argv;    // argv[0] included
    std::vector<std::string> envp;    // "NAME=value"
    std::string cwd;                  // empty: inherit
    int stdin_fd{-1};                 // -1: /dev/null
    int stdout_fd{-1};
    int stderr_fd{-1};
};

struct KeptProcess {
    int pid{-1};       // the keeper: signal it (or its group) and wait for it like the program
    int life_fd{-1};   // close it to stop the program; closed by the system when we end
};

// posix_spawn's settings, released however the start ends.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // The child starts with no blocked signals and the default handling of the signals we change
    // (we ignore SIGPIPE); returns the flags that ask for that, for the caller's own flags.
    short clean_signals()
    {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, signal_number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        return POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;
};

// Errors: ErrorCode::NotFound when the program does not exist (a path without a slash counts as
// not found), Io for other start failures, Internal when the keeper program cannot be started.
Result<KeptProcess> start_kept(const KeeperLaunch &launch);

// The program's path: `name` when it holds a slash, else the first executable on `search` (our own
// PATH when not given); `name` itself when no folder has it.
std::string resolve_program(const std::string &name, std::optional<std::string_view> search = std::nullopt);

}  // namespace framework::shell::detail
