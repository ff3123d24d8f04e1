/*
 * Tests the start-up helpers against real process behaviour: exit codes, signals, stack sizes,
 * environment variables and child processes. Cases that end the process run as death tests in a
 * child, whose standard error is matched against a pattern. The leftover engine test starts copies
 * of a sleeping program and watches them through /proc and waitpid. Its helpers depend on each
 * other's order: a child must be seen running its program before the clean-up is tried, and a
 * child that has been reaped must not be waited for again.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <vector>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "startup/engine_cleanup.hpp"
#include "startup/exit_signals.hpp"
#include "startup/home_env.hpp"
#include "startup/panic_hook.hpp"

namespace velmor::startup {
namespace {

namespace fs = std::filesystem;

TEST(PanicHook, PrintsOneLineForUncaughtErrorsOfAnyThread)
{
    // The threadsafe style runs the test binary anew for the child, so handlers and threads of
    // other tests are not carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so a second line, such as one from the SIGABRT
    // handler, would fail the test.
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("engine table broken"); }).join();
        },
        "^Velmor panic: engine table broken\n$");
    // An int is none of the types current_exception_message can read, so the fallback text is
    // expected.
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw 42; }).join();
        },
        "^Velmor panic: Unknown panic\n$");
    // The location is a default argument and is filled in at the call, which is why this file's
    // name must appear in the line.
    EXPECT_EXIT(panic("main window config missing"), ::testing::ExitedWithCode(101),
                "^Velmor panic: main window config missing at .*startup_test.cpp:[0-9]+:[0-9]+\n$");
}

TEST(ExitSignals, TheFirstSignalExitsAndLaterOnesQuitAtOnce)
{
    std::atomic<int> calls{0};
    std::vector<int> repeats;
    std::mutex mutex;
    route_exit_signals([&] { ++calls; },
                       [&](int number) {
                           // The callbacks run on the signal thread while the test reads the
                           // vector, hence the lock on both sides.
                           std::lock_guard lock{mutex};
                           repeats.push_back(number);
                       });
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    auto count = [&] {
        std::lock_guard lock{mutex};
        return repeats.size();
    };
    // Delivery is asynchronous, so this polls for up to about 2 seconds (400 times 5 ms) and stops
    // early once one call and two repeats are in.
    for (int i = 0; i < 400 && (calls == 0 || count() < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls, 1) << "the normal exit handling runs once";
    std::lock_guard lock{mutex};
    // SIGTERM came first and went to the normal exit, so only the two later numbers are here, in
    // the order they were raised.
    EXPECT_EQ(repeats, (std::vector<int>{SIGHUP, SIGINT}));
}

// The exit is held up (the main loop is busy): a second SIGTERM must still end the app.
TEST(ExitSignals, SecondTerminateEndsAnAppWhoseExitIsHeldUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            route_exit_signals([] { /* never gets through */ },
                               [](int number) {
                                   // The status follows the shell convention of 128 plus the
                                   // signal number. If the second signal is not acted on, the loop
                                   // below runs out after about 5 seconds and the status 1 fails
                                   // the test.
                                   std::fputs("quitting at once\n", stderr);
                                   std::_Exit(128 + number);
                               });
            ::raise(SIGTERM);
            ::raise(SIGTERM);
            for (int i = 0; i < 100; ++i)
                ::usleep(50'000);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "quitting at once");
}

TEST(ContextThread, RunsOnAnEightMebibyteStackAndReportsAFailure)
{
    std::size_t stack = 0;
    run_on_big_stack("the test context", [&] {
        pthread_attr_t attributes;
        // Asks the running thread for its actual attributes, so the test sees the stack it really
        // got rather than the size requested.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);

    // Both lines must appear in this order: the thread prints the panic line, then the caller,
    // after the join, prints the one naming the task.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_on_big_stack("the generated application context",
                                 [] { throw std::runtime_error("asset table broken"); }),
                ::testing::ExitedWithCode(101),
                "^Velmor panic: asset table broken\nthe generated application context panicked during its creation\n$");
}

TEST(HomeVariable, EmptyCountsAsUnset)
{
    const char *saved = std::getenv("HOME");
    // A copy is needed because the setenv calls below may invalidate the pointer from getenv.
    std::string kept = saved ? saved : "";
    const passwd *entry = ::getpwuid(::getuid());
    // Copied as well, since ensure_usable_home calls getpwuid itself and may overwrite the shared
    // entry.
    std::string expected = entry && entry->pw_dir ? entry->pw_dir : "";

    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    // Only the empty value is changed; an unset HOME stays unset.
    const Case cases[] = {
        {"", expected.empty() ? std::nullopt : std::optional{expected}},
        {"/tmp/some-home", "/tmp/some-home"},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before.value_or("(unset)"));
        if (c.before)
            ::setenv("HOME", c.before->c_str(), 1);
        else
            ::unsetenv("HOME");
        ensure_usable_home();
        const char *now = std::getenv("HOME");
        EXPECT_EQ(now ? std::optional<std::string>{now} : std::nullopt, c.after);
    }
    // The last case leaves HOME unset, which is already right if it was unset at the start.
    if (saved)
        ::setenv("HOME", kept.c_str(), 1);
}

pid_t start_copy(const fs::path &program, const std::string &state_home)
{
    pid_t pid = ::fork();
    // In the child, "30" makes the sleeping program last 30 seconds. A failed exec ends with
    // _exit, so the child neither runs on into the tests nor flushes output buffers inherited from
    // the parent.
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    return pid;
}

// Until the child has exec'd, /proc shows it as a copy of this test with this test's environment.
bool runs_with(pid_t pid, const fs::path &program, const std::string &state_home)
{
    auto process = fs::path{"/proc"} / std::to_string(pid);
    std::error_code error;
    // The exe link holds the resolved path, so the expected one is resolved too; /bin may itself
    // be a link.
    if (fs::read_symlink(process / "exe", error) != fs::canonical(program) || error)
        return false;
    std::ifstream in(process / "environ", std::ios::binary);
    std::string environment(1, '\0');  // every entry between two NULs
    environment.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The NULs on both sides make this match a whole entry: a value that merely begins with
    // `state_home` does not count.
    return environment.find('\0' + ("XDG_STATE_HOME=" + state_home) + '\0') != std::string::npos;
}

bool started_within(pid_t pid, const fs::path &program, const std::string &state_home, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is checked before the deadline, so even a limit of zero gets one look.
    while (!runs_with(pid, program, state_home)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ended_within(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // A match also reaps the child, so its pid must not be waited for afterwards.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool still_running(pid_t pid)
{
    int status = 0;
    // Zero means the child exists and has not ended. If it has ended, this call reaps it and gives
    // false.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(LeftoverEngines, StopsOnlyEnginesOfThisDataFolder)
{
    // The pid in the folder name keeps test runs at the same time apart.
    auto folder = fs::temp_directory_path() / ("leftover-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto engine = folder / "fernwick-cli";
    fs::copy_file("/bin/sleep", engine, fs::copy_options::overwrite_existing);

    // The trailing slash matters: run() passes the data folder in the same form, by appending an
    // empty path component.
    const std::string our_home = "/home/u/.local/share/ai.velmor.desktop/";
    const std::string other = "/home/other/.local/share/ai.velmor.desktop/";
    // Each of the other two children differs from `ours` in one respect, the state folder or the
    // program, so both conditions are tested alone.
    pid_t ours = start_copy(engine, our_home);
    pid_t other_home = start_copy(engine, other);
    pid_t other_program = start_copy("/bin/sleep", our_home);
    // Waiting for the exec is needed because until then a child shows the test's own program and
    // environment, and the clean-up could miss it.
    EXPECT_TRUE(started_within(ours, engine, our_home, std::chrono::seconds(30)));
    EXPECT_TRUE(started_within(other_home, engine, other, std::chrono::seconds(30)));
    EXPECT_TRUE(started_within(other_program, "/bin/sleep", our_home, std::chrono::seconds(30)));

    stop_leftover_engines(engine, our_home);
    EXPECT_TRUE(ended_within(ours, std::chrono::seconds(30)));
    EXPECT_TRUE(still_running(other_home));
    EXPECT_TRUE(still_running(other_program));

    for (pid_t pid : {other_home, other_program}) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Had the clean-up ended this child with another signal after the check above, the status
        // would show that signal instead.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "only our own kill ended it";
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velmor::startup
