#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fernwick::process {

struct Output {
    int exit_code{-1};   // -1 when the program could not start or was killed
    bool timed_out{false};
    bool aborted{false};
    std::string out;     // standard output and, when merged, standard error
    std::string err;
};

struct Options {
    std::string cwd;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    bool merge_stderr{false};
    std::size_t max_output{8 * 1024 * 1024};
    std::string input;
    const std::atomic<bool> *abort{nullptr};
    std::map<std::string, std::string> env; // added to the inherited environment
    // Called with each piece of standard output as it arrives (on the calling thread), and with an
    // empty piece whenever about 100 ms pass without output.
    std::function<void(const std::string &)> on_output;
};

// Runs a program directly (no shell) with the given argument vector, in its own process group,
// and collects its output. The group is killed on time-out or abort.
Output run(const std::vector<std::string> &argv, const Options &options);

// Starts the child with the stop signals unblocked and default dispositions, as a fresh program expects.
void reset_signals_in_child();

} // namespace fernwick::process
