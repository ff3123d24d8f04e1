#pragma once

#include "engine/result.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fernwick::process {

struct Output {
    int exit_code{-1};  // -1 when the program could not start or was killed
    bool timed_out{false};
    bool aborted{false};
    std::string out;  // standard output and, when merged, standard error
    std::string err;
};

struct Options {
    std::string cwd;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    bool merge_stderr{false};
    std::size_t max_output{8 * 1024 * 1024};
    // Written to the child's standard input while its output is read, so input and output of any
    // size flow together; the time-out covers both.
    std::string input;
    const std::atomic<bool> *abort{nullptr};
    std::map<std::string, std::string> env;  // added to the inherited environment
    // Called with each piece of standard output as it arrives (on the calling thread), and with an
    // empty piece whenever about 100 ms pass without output.
    std::function<void(const std::string &)> on_output;
};

// Runs a program directly (no shell) with the given argument vector, in its own process group,
// and collects its output. The group is killed on time-out or abort. A program that cannot be
// started gives exit code -1 and the reason in `err`.
Output run(const std::vector<std::string> &argv, const Options &options);

// A started child in its own process group, with the parent's ends of its standard input, output
// and error (error is -1 when merged into output). The holder closes the descriptors and reaps the
// child.
struct Child {
    pid_t pid{-1};
    int in{-1};
    int out{-1};
    int err{-1};
};

struct SpawnOptions {
    std::string cwd;
    std::map<std::string, std::string> env;  // added to the inherited environment
    bool merge_stderr{false};
};

// Starts a program directly (no shell). Nothing of the server but the three pipes reaches the
// child. A program that cannot be run (missing, not executable, bad folder) is an error naming the
// reason, not a child that exits at once.
Result<Child> spawn(const std::vector<std::string> &argv, const SpawnOptions &options);

// What a child is handed to exec: the inherited environment with `overrides` put over it, and the
// argument vector; `envp()` and `argv()` point into the texts, so the holder must outlive the exec.
class ExecTexts {
public:
    ExecTexts(const std::vector<std::string> &argv, const std::map<std::string, std::string> &overrides);
    char **envp() { return m_envp.data(); }
    char **argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_env_texts, m_arg_texts;
    std::vector<char *> m_envp, m_argv;
};

// Starts the child with the stop signals unblocked and default dispositions, as a fresh program expects.
void reset_signals_in_child();

}  // namespace fernwick::process
