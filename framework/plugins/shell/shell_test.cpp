#include "framework/plugins/shell.hpp"

#include "child_process.hpp"
#include "open_target.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char **environ;

namespace shell = framework::shell;
using namespace std::chrono_literals;

namespace {

// Everything one child reported, with a wait for its end.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<shell::OutputEvent> events;

    std::function<void(const shell::OutputEvent &)> sink()
    {
        return [this](const shell::OutputEvent &event) {
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            changed.notify_all();
        };
    }

    bool wait_for(const std::function<bool(const std::vector<shell::OutputEvent> &)> &predicate,
                  std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return predicate(events); });
    }

    bool wait_terminated()
    {
        return wait_for([](const auto &list) { return !list.empty() && list.back().kind == shell::OutputKind::Terminated; });
    }

    std::vector<std::string> lines(shell::OutputKind kind)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto &event : events)
            if (event.kind == kind)
                result.push_back(event.line);
        return result;
    }

    shell::OutputEvent last()
    {
        std::lock_guard lock(mutex);
        return events.back();
    }
};

shell::CommandSpec sh(std::string script)
{
    return shell::CommandSpec{"/bin/sh", {"-c", std::move(script)}, {}, std::nullopt, false};
}

// Alive and not a zombie: an ended grandchild may wait for a reaper that a container lacks.
bool process_exists(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits on the process's pid descriptor; a process that is already gone counts as ended.
bool ends_within(int pid, std::chrono::milliseconds limit)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;
    pollfd polled{fd, POLLIN, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return ready == 1 || !process_exists(pid);
}

// A new folder of this test's own under the temporary folder: a test run beside this one (another
// build's tests on the same machine) never shares or removes it.
std::filesystem::path fresh_folder()
{
    std::string name = (std::filesystem::temp_directory_path() / "velmor-shell-test-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        throw std::filesystem::filesystem_error("mkdtemp", name, std::error_code(errno, std::generic_category()));
    return name;
}

}  // namespace

TEST(ShellSpawn, DeliversOutputLineByLineAndTheExitCode)
{
    Recorder recorder;
    auto child = shell::spawn(sh("printf 'one\\r\\ntwo\\n'; printf 'oops\\n' >&2; printf 'tail'; exit 3"), recorder.sink());
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(recorder.wait_terminated());

    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"one", "two", "tail"}));
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stderr), (std::vector<std::string>{"oops"}));
    auto end = recorder.last();
    EXPECT_EQ(end.code, 3);
    EXPECT_FALSE(end.signal);
}

TEST(ShellSpawn, PassesArgumentsWithoutShellInterpretationAndSetsEnvironmentAndFolder)
{
    auto folder = fresh_folder();

    Recorder recorder;
    shell::CommandSpec spec{"printf", {"%s|%s|%s\\n", "$HOME; echo hacked", "*", "two words"}, {}, std::nullopt, false};
    ASSERT_TRUE(shell::spawn(spec, recorder.sink()));
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"$HOME; echo hacked|*|two words"}));

    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        Recorder second;
        auto spec2 = sh("echo \"$VELMOR_TEST_VALUE\"; pwd; echo \"$@\"");
        spec2.args.insert(spec2.args.end(), {"name", "one", "two words"});
        spec2.env["VELMOR_TEST_VALUE"] = "from the parent";
        spec2.cwd = folder.string();
        spec2.end_with_parent = kept;
        ASSERT_TRUE(shell::spawn(spec2, second.sink()));
        ASSERT_TRUE(second.wait_terminated());
        EXPECT_EQ(second.lines(shell::OutputKind::Stdout),
                  (std::vector<std::string>{"from the parent", std::filesystem::canonical(folder).string(),
                                            "one two words"}));
    }
    std::filesystem::remove_all(folder);
}

// What the child starts with is its own, whatever this process has open, blocks or ignores: a
// long-lived engine must not hold our files open, and a program that inherits an ignored SIGPIPE
// never ends when the reader of its output goes away.
TEST(ShellSpawn, ChildStartsWithOnlyItsStreamsAndDefaultSignals)
{
    int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(stray, 3);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);

    // A kept child's keeper holds descriptors and ignores signals of its own: none reach the program.
    Recorder recorders[2];
    bool started[2] = {false, false};
    for (int index : {0, 1}) {
        auto spec = sh("ls /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/$$/status");
        spec.end_with_parent = index == 1;
        auto child = shell::spawn(spec, recorders[index].sink());
        EXPECT_TRUE(child) << child.error().message;
        started[index] = static_cast<bool>(child);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(stray);

    for (int index : {0, 1}) {
        SCOPED_TRACE(index == 1 ? "kept" : "not kept");
        if (!started[index])
            continue;
        auto &recorder = recorders[index];
        ASSERT_TRUE(recorder.wait_terminated());
        auto lines = recorder.lines(shell::OutputKind::Stdout);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(lines[3], "SigBlk:\t0000000000000000");
        ASSERT_TRUE(lines[4].starts_with("SigIgn:\t"));
        // The C library's own two thread signals (32 and 33) may stay ignored; no program uses them.
        auto ignored = std::stoull(lines[4].substr(8), nullptr, 16);
        EXPECT_EQ(ignored & 0x7fffffffull, 0u) << lines[4];
    }
}

// A program named without a folder is looked up on the PATH the child is given.
TEST(ShellSpawn, FindsTheProgramOnTheChildsPath)
{
    auto folder = fresh_folder();
    std::filesystem::create_directories(folder / "velmor-test-tool");  // a folder of that name is skipped
    auto other = folder / "bin";
    std::filesystem::create_directories(other);
    {
        std::ofstream tool(other / "velmor-test-tool");
        tool << "#!/bin/sh\necho \"tool $1\"\n";
    }
    std::filesystem::permissions(other / "velmor-test-tool", std::filesystem::perms::owner_all);

    Recorder recorder;
    shell::CommandSpec spec{"velmor-test-tool", {"ran"}, {}, std::nullopt, false};
    spec.env["PATH"] = folder.string() + ":" + other.string() + ":/usr/bin:/bin";
    auto child = shell::spawn(spec, recorder.sink());
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"tool ran"}));

    // Off the PATH, a file of that name in the folder the child starts in is not the program.
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        Recorder off_path;
        spec.env["PATH"] = "/usr/bin:/bin";
        spec.cwd = other.string();
        spec.end_with_parent = kept;
        auto missing = shell::spawn(spec, off_path.sink());
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().code, framework::ErrorCode::NotFound);
    }
    std::filesystem::remove_all(folder);
}

TEST(ShellSpawn, WritesToTheChildsInput)
{
    Recorder recorder;
    auto child = shell::spawn(shell::CommandSpec{"head", {"-n", "1"}, {}, std::nullopt, false}, recorder.sink());
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->write_stdin("hello child\n"));
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"hello child"}));
    EXPECT_FALSE((*child)->write_stdin("too late\n"));
}

TEST(ShellSpawn, KillEndsTheChildWithSignal)
{
    Recorder recorder;
    auto child = shell::spawn(sh("echo started; exec sleep 30"), recorder.sink());
    ASSERT_TRUE(child);
    ASSERT_TRUE(recorder.wait_for([](const auto &list) { return !list.empty(); }));
    ASSERT_TRUE((*child)->kill());
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.last().signal, SIGKILL);
    EXPECT_FALSE(recorder.last().code);
    EXPECT_TRUE((*child)->kill()) << "killing an ended child is harmless";
}

TEST(ShellSpawn, TerminateFallsBackToKillAfterTheGracePeriod)
{
    Recorder recorder;
    auto child = shell::spawn(sh("trap '' TERM; echo ready; while :; do sleep 0.05; done"), recorder.sink());
    ASSERT_TRUE(child);
    ASSERT_TRUE(recorder.wait_for([](const auto &list) { return !list.empty(); }));
    int pid = (*child)->pid();
    ASSERT_TRUE((*child)->terminate(200ms));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
        << "a caller that exits right after leaves no child running";
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.last().signal, SIGKILL);

    Recorder polite;
    auto second = shell::spawn(sh("echo ready; exec sleep 30"), polite.sink());
    ASSERT_TRUE(second);
    ASSERT_TRUE(polite.wait_for([](const auto &list) { return !list.empty(); }));
    ASSERT_TRUE((*second)->terminate(5s));
    ASSERT_TRUE(polite.wait_terminated());
    EXPECT_EQ(polite.last().signal, SIGTERM);
}

// The ways a child can lead a group of its own; killing it reaches its children in every one.
struct GroupCase {
    const char *name;
    bool new_process_group, new_session, end_with_parent;
};
constexpr GroupCase group_cases[] = {
    {"process group", true, false, false},
    {"session", false, true, false},
    {"kept session", false, false, true},
};

shell::CommandSpec with(shell::CommandSpec spec, const GroupCase &c)
{
    spec.new_process_group = c.new_process_group;
    spec.new_session = c.new_session;
    spec.end_with_parent = c.end_with_parent;
    return spec;
}

TEST(ShellSpawn, KillingAProcessGroupTakesItsChildrenAlong)
{
    for (const auto &c : group_cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto child = shell::spawn(with(sh("sleep 30 & echo $!; wait"), c), recorder.sink());
        ASSERT_TRUE(child);
        ASSERT_TRUE(recorder.wait_for([](const auto &list) { return !list.empty(); }));
        int grandchild = std::stoi(recorder.lines(shell::OutputKind::Stdout).at(0));
        ASSERT_TRUE(process_exists(grandchild));

        ASSERT_TRUE((*child)->kill());
        ASSERT_TRUE(recorder.wait_terminated());
        EXPECT_TRUE(ends_within(grandchild, 5s));
    }
}

TEST(ShellSpawn, KeptChildReportsWhatTheProgramDid)
{
    struct Case {
        std::string script;
        std::optional<int> code, signal;
    };
    const Case cases[] = {
        {"read line; echo \"got $line\"; echo oops >&2; exit 3", 3, std::nullopt},
        {"read line; echo \"got $line\"; echo oops >&2; kill -9 $$", std::nullopt, SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Recorder recorder;
        auto spec = sh(c.script);
        spec.end_with_parent = true;
        auto child = shell::spawn(spec, recorder.sink());
        ASSERT_TRUE(child);
        ASSERT_TRUE((*child)->write_stdin("hello\n"));
        ASSERT_TRUE(recorder.wait_terminated());
        EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"got hello"}));
        EXPECT_EQ(recorder.lines(shell::OutputKind::Stderr), (std::vector<std::string>{"oops"}));
        EXPECT_EQ(recorder.last().code, c.code);
        EXPECT_EQ(recorder.last().signal, c.signal);
    }

    Recorder polite;
    auto spec = sh("echo ready; exec sleep 30");
    spec.end_with_parent = true;
    auto child = shell::spawn(spec, polite.sink());
    ASSERT_TRUE(child);
    ASSERT_TRUE(polite.wait_for([](const auto &list) { return !list.empty(); }));
    ASSERT_TRUE((*child)->terminate(5s));
    ASSERT_TRUE(polite.wait_terminated());
    EXPECT_EQ(polite.last().signal, SIGTERM) << "the keeper outlives the polite stop and reports it";

    auto missing = shell::CommandSpec{"velmor-no-such-program", {}, {}, std::nullopt, false};
    missing.end_with_parent = true;
    auto failed = shell::spawn(missing, polite.sink());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, framework::ErrorCode::NotFound);
}

// A test's "app" is a fresh copy of this program that runs one of the ShellSpawnApp tests below,
// started by exec right after the fork: a forked copy of a process whose GLib threads run has none
// of them, so GLib would never hear of the ends of the copy's children there.
constexpr int app_report_fd = 200;  // where the app writes what the test wants to know
constexpr const char *app_case_variable = "VELMOR_SHELL_TEST_CASE";

struct AppCopy {
    std::string program;
    std::string filter;
    std::vector<std::string> environment;
    std::vector<char *> argv;
    std::vector<char *> envp;

    // Everything the exec needs is made before the fork: the forked copy must not allocate.
    AppCopy(const char *test, int case_index, std::string executable = "/proc/self/exe")
        : program(std::move(executable)), filter(std::string{"--gtest_filter=ShellSpawnApp.DISABLED_"} + test)
    {
        for (char **entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        environment.push_back(std::string{app_case_variable} + "=" + std::to_string(case_index));
        static std::string disabled = "--gtest_also_run_disabled_tests";
        argv = {program.data(), filter.data(), disabled.data(), nullptr};
        for (auto &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    [[noreturn]] void exec() const
    {
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

    // Starts the copy with a pipe on app_report_fd: its pid (-1 when it could not start) and the
    // pipe's read end.
    std::pair<pid_t, int> start_reporting() const
    {
        int report[2];
        if (::pipe(report) != 0)
            return {-1, -1};
        pid_t app = ::fork();
        if (app == 0) {
            ::close(report[0]);
            ::dup2(report[1], app_report_fd);
            exec();
        }
        ::close(report[1]);
        if (app < 0)
            ::close(report[0]);
        return {app, app < 0 ? -1 : report[0]};
    }
};

const GroupCase &app_case()
{
    const char *value = std::getenv(app_case_variable);
    return group_cases[value ? std::atoi(value) : 0];
}

// The app of KeptChildEndsWhenThisProcessIsKilled: starts a kept child, reports its and its own
// child's ids, and waits to be killed.
TEST(ShellSpawnApp, DISABLED_KeepsAChildUntilKilled)
{
    auto spec = sh("sleep 60 & echo $!; wait");
    spec.end_with_parent = true;
    int grandchild = 0;
    std::mutex mutex;
    std::condition_variable known;
    auto child = shell::spawn(spec, [&](const shell::OutputEvent &event) {
        if (event.kind != shell::OutputKind::Stdout)
            return;
        std::lock_guard lock(mutex);
        grandchild = std::stoi(event.line);
        known.notify_all();
    });
    if (!child)
        ::_exit(2);
    std::unique_lock lock(mutex);
    known.wait(lock, [&] { return grandchild != 0; });
    int pids[2] = {(*child)->pid(), grandchild};
    (void)!::write(app_report_fd, pids, sizeof pids);
    for (;;)
        ::pause();
}

// The app of InteractiveLoginShellRunsWhileTheAppOwnsATerminal, in the terminal it owns: ends 0
// when the shell ran its command.
TEST(ShellSpawnApp, DISABLED_RunsALoginShell)
{
    auto spec = with(shell::CommandSpec{"/bin/bash", {"-il", "-c", "echo ran"}, {}, std::nullopt, false}, app_case());
    spec.env["HOME"] = "/nonexistent";
    auto done = shell::run(spec, 10s);
    ::_exit(done && done->code == 0 && done->stdout_text.find("ran") != std::string::npos ? 0 : 1);
}

// The app killed outright (SIGKILL, a crash) cannot stop its children itself: a kept child and
// everything it started end all the same.
TEST(ShellSpawn, KeptChildEndsWhenThisProcessIsKilled)
{
    AppCopy copy{"KeepsAChildUntilKilled", 0};
    auto [app, report] = copy.start_reporting();
    ASSERT_GE(app, 0);
    int pids[2] = {0, 0};
    ASSERT_EQ(::read(report, pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(report);
    ASSERT_TRUE(process_exists(pids[0]));
    ASSERT_TRUE(process_exists(pids[1]));

    ::kill(app, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(ends_within(pids[1], 10s)) << "the program's own child";
    EXPECT_TRUE(ends_within(pids[0], 10s)) << "the keeper";
}

// The app of KeptChildNeedsItsKeeper, run from a folder without the keeper program: starts a kept
// child that would leave a mark, and reports the error code and text it got.
TEST(ShellSpawnApp, DISABLED_StartsAKeptChild)
{
    auto spec = sh("touch \"$0\"");
    spec.args.push_back(std::getenv("VELMOR_SHELL_TEST_MARK"));
    spec.end_with_parent = true;
    auto child = shell::spawn(spec, [](const shell::OutputEvent &) {});
    std::string report = child ? "started" : std::to_string(static_cast<int>(child.error().code)) + "\n" + child.error().message;
    (void)!::write(app_report_fd, report.data(), report.size());
    ::_exit(0);
}

// Without its keeper a kept child is not started at all (it would outlive the app), and the error
// names the keeper that is missing.
TEST(ShellSpawn, KeptChildNeedsItsKeeper)
{
    auto folder = fresh_folder();
    auto copy_path = folder / "app";
    std::filesystem::copy_file("/proc/self/exe", copy_path);
    auto mark = folder / "ran";
    ::setenv("VELMOR_SHELL_TEST_MARK", mark.c_str(), 1);
    AppCopy copy{"StartsAKeptChild", 0, copy_path.string()};
    ::unsetenv("VELMOR_SHELL_TEST_MARK");

    auto [app, report] = copy.start_reporting();
    ASSERT_GE(app, 0);
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = ::read(report, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(report);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, newline), std::to_string(static_cast<int>(framework::ErrorCode::Internal)));
    EXPECT_NE(text.find((folder / "child-keeper").string(), newline), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(mark)) << "no child ran without a keeper";
    std::filesystem::remove_all(folder);
}

// `make run` in a terminal: the app is the terminal's foreground job. An interactive login shell
// started in a background group of that terminal stops itself (SIGTTIN) and never runs its command.
TEST(ShellSpawn, InteractiveLoginShellRunsWhileTheAppOwnsATerminal)
{
    for (int index : {1, 2}) {
        SCOPED_TRACE(group_cases[index].name);
        AppCopy copy{"RunsALoginShell", index};
        pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            ::setsid();
            int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
                ::_exit(3);
            int terminal = ::open(::ptsname(master), O_RDWR);  // becomes our controlling terminal
            if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
                ::_exit(4);
            copy.exec();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(app, &status, 0), app);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the shell did not run its command in time";
    }
}

TEST(ShellSpawn, ReportsTheEndEvenWhenAGrandchildKeepsTheOutputOpen)
{
    Recorder recorder;
    auto child = shell::spawn(sh("sleep 3 & echo parent done"), recorder.sink());
    ASSERT_TRUE(child);
    ASSERT_TRUE(recorder.wait_for([](const auto &list) { return !list.empty() && list.back().kind == shell::OutputKind::Terminated; }, 2s));
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"parent done"}));
    EXPECT_EQ(recorder.last().code, 0);
}

TEST(ShellSpawn, MissingProgramIsANotFoundError)
{
    Recorder recorder;
    auto child = shell::spawn(shell::CommandSpec{"velmor-no-such-program", {}, {}, std::nullopt, false}, recorder.sink());
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, framework::ErrorCode::NotFound);
    EXPECT_NE(child.error().message.find("velmor-no-such-program"), std::string::npos);
}

TEST(ShellSpawn, BrokenUtf8BecomesReplacementCharacters)
{
    Recorder recorder;
    ASSERT_TRUE(shell::spawn(sh("printf 'a\\377b\\n'"), recorder.sink()));
    ASSERT_TRUE(recorder.wait_terminated());
    EXPECT_EQ(recorder.lines(shell::OutputKind::Stdout), (std::vector<std::string>{"a\xEF\xBF\xBD" "b"}));
}

TEST(ShellRun, CollectsOutputAndStatus)
{
    auto done = shell::run(sh("echo out; echo err >&2; exit 7"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->code, 7);
    EXPECT_EQ(done->stdout_text, "out\n");
    EXPECT_EQ(done->stderr_text, "err\n");

    auto with_input = shell::run(sh("cat; echo end"));
    ASSERT_TRUE(with_input);
    EXPECT_EQ(with_input->stdout_text, "end\n") << "the child's input is empty, so it never waits for it";
}

TEST(ShellRun, TimeoutStopsTheProgram)
{
    auto done = shell::run(sh("exec sleep 30"), 200ms);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, framework::ErrorCode::Timeout);
    EXPECT_EQ(done.error().message, "The program did not finish in time and was stopped");

    auto quick = shell::run(sh("exit 0"), 10s);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->code, 0);
}

// A login shell that hangs in its start-up files: the time-out stops what it started too.
TEST(ShellRun, TimeoutStopsEverythingAGroupLeaderStarted)
{
    for (const auto &c : group_cases) {
        SCOPED_TRACE(c.name);
        auto file = std::filesystem::temp_directory_path() / ("velmor-timeout-" + std::to_string(::getpid()));
        auto done = shell::run(with(sh("sleep 30 & echo $! > '" + file.string() + "'; wait"), c), 300ms);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, framework::ErrorCode::Timeout);
        int grandchild = 0;
        std::ifstream(file) >> grandchild;
        std::filesystem::remove(file);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(ends_within(grandchild, 5s));
    }
}

TEST(ShellLines, SplitsAcrossChunksAndBoundsLongLines)
{
    shell::detail::LineSplitter splitter;
    std::vector<std::string> lines;
    auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
    splitter.feed("ab", emit);
    splitter.feed("c\nde", emit);
    splitter.feed("\r\n\nlast", emit);
    splitter.finish(emit);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "de", "", "last"}));

    lines.clear();
    splitter.feed(std::string(shell::detail::LineSplitter::max_line_bytes + 5, 'x'), emit);
    splitter.finish(emit);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), shell::detail::LineSplitter::max_line_bytes);
    EXPECT_EQ(lines[1], "xxxxx");
}

TEST(ShellSidecar, LivesBesideTheExecutable)
{
    auto path = std::filesystem::path(shell::sidecar_path("fernwick-cli"));
    EXPECT_EQ(path.filename(), "fernwick-cli");
    EXPECT_EQ(path.parent_path(), std::filesystem::canonical("/proc/self/exe").parent_path());
}

struct OpenCase {
    std::string_view target;
    bool allowed;
};

TEST(ShellOpen, AcceptsOnlyWebMailAndPhoneAddresses)
{
    namespace open_target = shell::open_target;
    const OpenCase cases[] = {
        {"https://example.com/docs", true},
        {"http://127.0.0.1:4096/", true},
        {"mailto:someone@example.com", true},
        {"tel:12345", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"/usr/share/applications/evil.desktop", false},
        {"https://example.com/app.desktop", false},
        {"https://example.com/app.DESKTOP?x=1", false},
        {"https://example.com/app%2Edesktop", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"ftp://example.com", false},
        {"https://", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.target});
        EXPECT_EQ(!open_target::is_forbidden(c.target) && open_target::matches_default_pattern(c.target), c.allowed);
    }
}
