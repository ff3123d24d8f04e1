/*
 * Finds processes through /proc that match on both executable and state folder, then ends them.
 * The matches are collected first, asked to stop together, and then waited for one after another.
 */
#include "startup/engine_cleanup.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor::startup {

namespace {

bool runs_engine(const std::filesystem::path &process, const std::filesystem::path &engine)
{
    std::error_code error;
    // Reading the link can fail, for example for a kernel thread or for lack of permission; such a
    // process counts as no match.
    auto target = std::filesystem::read_symlink(process / "exe", error);
    if (error)
        return false;
    auto text = target.string();
    // Linux adds this suffix to the link target once the executable has been unlinked, so an
    // engine whose file was since replaced still matches.
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted))
        text.resize(text.size() - deleted.size());
    return text == engine.string();
}

bool has_state_home(const std::filesystem::path &process, const std::string &state_home)
{
    std::ifstream in(process / "environ", std::ios::binary);
    std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Entries in `environ` are separated by NUL bytes and compared whole, so a state home of `/a`
    // does not match `/ab`. An unreadable file gives an empty text and no match.
    std::string wanted = "XDG_STATE_HOME=" + state_home;
    for (std::size_t start = 0; start < environment.size();) {
        auto end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, end - start, wanted) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A process that has ended but is not yet reaped by its parent counts as gone.
bool running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The process name stands in parentheses and may itself contain `)` or spaces, so the last `)`
    // is the reliable mark. In `42 (a) b) S 1` the state letter `S` is two characters after it.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

}  // namespace

void stop_leftover_engines(const std::filesystem::path &engine, const std::string &state_home)
{
    std::vector<pid_t> targets;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid())
            continue;
        if (runs_engine(entry.path(), engine) && has_state_home(entry.path(), state_home))
            targets.push_back(pid);
    }
    for (pid_t pid : targets)
        ::kill(pid, SIGTERM);
    // One deadline covers all targets, so the grace period stays at about two seconds however many
    // there are.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (pid_t pid : targets) {
        while (running(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Checked again because the loop above also ends when time runs out.
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
}

}  // namespace velmor::startup
