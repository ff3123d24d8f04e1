#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"
#include "framework/result.hpp"

// Child processes and sidecar programs.
namespace framework::shell {

struct CommandSpec {
    std::string program;                        // absolute path, or a name looked up on PATH
    std::vector<std::string> args;
    std::map<std::string, std::string> env;     // added to (or replacing) the inherited environment
    std::optional<std::string> cwd;
    bool new_process_group{false};              // the child leads a process group of its own
    // The child leads a session (and so a process group) of its own, without a controlling
    // terminal: an interactive shell started from a terminal then never stops for terminal input.
    bool new_session{false};
    // The child's session is stopped when this process ends, however it ends (even by SIGKILL).
    // Implies new_session. A small keeper process stands between us and the program for this.
    bool end_with_parent{false};
};

enum class OutputKind { Stdout, Stderr, Error, Terminated };

struct OutputEvent {
    OutputKind kind;
    std::string line;            // without its line ending, for Stdout/Stderr/Error
    std::optional<int> code;     // for Terminated: exit status
    std::optional<int> signal;   // for Terminated: the signal that ended it
};

// A running child. Thread-safe.
class Child {
public:
    virtual ~Child() = default;
    virtual int pid() const = 0;
    // Sends SIGKILL (to the group when the child leads one or a session).
    virtual Result<void> kill() = 0;
    // SIGTERM, then SIGKILL when the child is still there after `grace`. Blocks up to `grace`, and
    // after a SIGKILL a few seconds more until the child has ended.
    virtual Result<void> terminate(std::chrono::milliseconds grace) = 0;
    virtual Result<void> write_stdin(const std::string &bytes) = 0;
};

// Starts the program; `on_output` runs on a reader thread for every line and once for termination.
Result<std::shared_ptr<Child>> spawn(const CommandSpec &spec, std::function<void(const OutputEvent &)> on_output);

struct Completed {
    int code{-1};
    std::optional<int> signal;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs the program to completion and collects its output as it came (no line splitting).
// `timeout` kills it when exceeded (the result is then an ErrorCode::Timeout error). `started`,
// when given, gets the running child before the wait, so another thread can stop it.
Result<Completed> run(const CommandSpec &spec, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                      const std::function<void(const std::shared_ptr<Child> &)> &started = {});

// The path of a sidecar program shipped beside the executable ("fernwick-cli", "uv").
std::string sidecar_path(const std::string &name);

std::unique_ptr<Plugin> make_plugin();

}  // namespace framework::shell
