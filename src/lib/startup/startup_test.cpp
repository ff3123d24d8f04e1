#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "startup/engine_cleanup.hpp"
#include "startup/exit_signals.hpp"
#include "startup/panic_hook.hpp"

namespace velmor::startup {
namespace {

namespace fs = std::filesystem;

TEST(PanicHook, PrintsOneLineForUncaughtErrorsOfAnyThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("engine table broken"); }).join();
        },
        "^Velmor panic: engine table broken\n$");
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw 42; }).join();
        },
        "^Velmor panic: Unknown panic\n$");
    EXPECT_EXIT(panic("main window config missing"), ::testing::ExitedWithCode(101),
                "^Velmor panic: main window config missing at .*startup_test.cpp:[0-9]+:[0-9]+\n$");
}

TEST(ExitSignals, TerminateInterruptAndHangUpReachTheExitHandlingOnce)
{
    std::atomic<int> calls{0};
    route_exit_signals([&] { ++calls; });
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    for (int i = 0; i < 200 && calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
}

pid_t start_copy(const fs::path &program, const std::string &state_home)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    return pid;
}

bool ended_within(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(LeftoverEngines, StopsOnlyEnginesOfThisDataFolder)
{
    auto folder = fs::temp_directory_path() / ("leftover-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto engine = folder / "fernwick-cli";
    fs::copy_file("/bin/sleep", engine, fs::copy_options::overwrite_existing);

    pid_t ours = start_copy(engine, "/home/u/.local/share/ai.velmor.desktop/");
    pid_t other_home = start_copy(engine, "/home/other/.local/share/ai.velmor.desktop/");
    pid_t other_program = start_copy("/bin/sleep", "/home/u/.local/share/ai.velmor.desktop/");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    stop_leftover_engines(engine, "/home/u/.local/share/ai.velmor.desktop/");
    EXPECT_TRUE(ended_within(ours, std::chrono::seconds(5)));
    EXPECT_FALSE(ended_within(other_home, std::chrono::seconds(0)));
    EXPECT_FALSE(ended_within(other_program, std::chrono::seconds(0)));

    for (pid_t pid : {other_home, other_program}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velmor::startup
