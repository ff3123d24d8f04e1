/*
 * Tests the managed environment from uv's command line up to the command table. The fixture points
 * HOME into a temporary folder, so the paths the code works out land there, and most tests swap uv
 * for a small shell script whose exit codes and output steer the set-up into one branch. Events
 * records what setup() and cancel() emit, and the tests compare that list with the expected steps
 * in order. One test runs a real uv program against a local wheel folder, and one uses a FIFO to
 * cancel at a known moment.
 */
#include "python/environment.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "commands/registry.hpp"
#include "python/python_commands.hpp"
#include "python/test_support.hpp"

namespace velmor::python {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::write_script;

// Repeats the list in environment.cpp, which is private to that file. It decides which wheels the
// local index gets, so a package added there but not here makes the set-up in the first test fail.
const std::vector<std::string> base_packages{"numpy",      "pandas",   "openpyxl", "xlrd",
                                             "matplotlib", "requests", "chardet",  "python-docx"};

// The part of a progress event that is compared. The message is left out, so a step's wording can
// change without failing a test.
struct Seen {
    std::string stage;
    double progress;
    bool done;
    std::optional<std::string> error;
    bool operator==(const Seen &) const = default;
};

// Lets a failed comparison print readable events: the install step shows as "install 0.1 -", where
// the dash means no error.
std::ostream &operator<<(std::ostream &out, const Seen &seen)
{
    return out << seen.stage << " " << seen.progress << (seen.done ? " done" : "") << " " << seen.error.value_or("-");
}

// Collects the progress events of one or more commands, from any thread.
class Events {
public:
    // The returned function keeps a pointer to this object, so the Events must outlive each set-up
    // that emits into it.
    EmitProgress emitter()
    {
        return [this](const SetupProgress &progress) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({progress.stage, progress.progress, progress.done, progress.error});
        };
    }
    std::vector<Seen> seen()
    {
        // Returns a copy made under the lock, so the caller can compare it while another thread
        // still emits.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// Progress is compared exactly, which works because these are the same literals that setup()
// passes on and no arithmetic touches them.
const Seen install{"install", 0.1, false, std::nullopt};
const Seen venv{"venv", 0.4, false, std::nullopt};
const Seen packages{"packages", 0.6, false, std::nullopt};
const Seen verify{"verify", 0.9, false, std::nullopt};
const Seen done{"done", 1.0, true, std::nullopt};
// Shares stage and progress with the plain verify step; just the error tells the two apart.
const Seen verify_failed{"verify", 0.9, false, "安装验证失败，请重试"};
const Seen cancelled{"cancelled", 0.0, false, "Installation cancelled by user"};

// Members are initialised in the order they are declared, so folder has to stay first: the paths
// and variables below are built from it.
class PythonSetup : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path home = folder.path() / "home";
    // Must match what python_env_path() builds from HOME, as the tests look here for what the code
    // creates or removes.
    fs::path env = home / ".velmor" / "python-env";
    ScopedVariable home_variable{"HOME", home.string()};
    ScopedVariable install_dir{"UV_PYTHON_INSTALL_DIR", (folder.path() / "uv-python").string()};
    // No system interpreter can be found, so a passing verification is the managed one's.
    ScopedVariable path_variable{"PATH", (folder.path() / "bin").string() + ":/usr/bin:/bin"};
    Events events;

    void SetUp() override
    {
        fs::create_directories(home);
        // The test's bin folder comes first on PATH, so this script is found ahead of the system's
        // `which` and reports no match.
        write_script(folder.path() / "bin" / "which", "exit 1\n");
    }

    // uv settings with a fake uv script whose body answers the command lines.
    UvSettings fake_uv(const std::string &body)
    {
        // Each call writes the same file, so a test can have one fake uv behaviour at a time.
        auto program = folder.path() / "fake-uv";
        write_script(program, body);
        return UvSettings{program.string(), "https://mirror.test/downloads/python", "https://index.test/simple"};
    }

    DiscoveryOptions discovery() { return DiscoveryOptions{{}, std::chrono::seconds(10)}; }
};

// Runs the whole set-up with a real uv program, then imports the packages, adds one more and sets
// up again.
TEST_F(PythonSetup, BuildsTheEnvironmentWithTheStandInFromALocalWheelIndex)
{
    auto wheels = folder.path() / "wheels";
    auto extra = base_packages;
    // Put in the index but not among the base packages, so install_packages() below has something
    // that the set-up did not bring.
    extra.push_back("rich");
    std::vector<std::string> command{"/usr/bin/python3", VELMOR_MAKE_WHEELS, wheels.string()};
    command.insert(command.end(), extra.begin(), extra.end());
    framework::shell::CommandSpec make_wheels{command[0], {command.begin() + 1, command.end()}};
    auto made = framework::shell::run(make_wheels);
    ASSERT_TRUE(made && made->code == 0) << (made ? made->stderr_text : made.error().message);

    // The package index is a file URL to the wheels just made, so packages are resolved from that
    // folder.
    PythonEnvironment environment{UvSettings{VELMOR_UV_PROGRAM, "https://mirror.test/downloads/python",
                                             "file://" + wheels.string()},
                                  discovery()};
    auto status = environment.setup(events.emitter());

    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(events.seen(), (std::vector<Seen>{install, venv, packages, verify, done}));
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->python_path, (env / "bin" / "python3").string());
    EXPECT_TRUE(status->version && status->version->starts_with("Python 3."));
    EXPECT_TRUE(status->uv_available);
    // Running the imports shows that the packages work, not just that uv reported success. These
    // are module names: python-docx is imported as docx.
    framework::shell::CommandSpec imports{(env / "bin" / "python3").string(),
                                          {"-c", "import numpy, pandas, openpyxl, xlrd, matplotlib, requests, chardet, docx"}};
    auto imported = framework::shell::run(imports);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->code, 0) << imported->stderr_text;

    auto installed = environment.install_packages({"rich"});
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, "Installed: rich");

    // The index has no such wheel, so uv fails. install_packages() hands on uv's error without the
    // "Failed to install packages: " that setup() would put in front.
    auto missing = environment.install_packages({"no-such-package"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("uv command failed: ")) << missing.error().message;

    // A second set-up starts from an empty environment.
    std::ofstream{env / "left-over"} << "x";
    auto again = environment.setup(events.emitter());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->installed);
    // The file is gone because the venv step passes --clear.
    EXPECT_FALSE(fs::exists(env / "left-over"));
}

TEST_F(PythonSetup, PassesEachArgumentAndTheMirrorsToUv)
{
    // The script prints each argument in brackets on a line of its own, so a split or expanded
    // argument would show. "a b" must stay one argument and $(touch x) must arrive as plain text;
    // the last two lines show the mirrors reaching uv as environment variables.
    UvRunner runner{fake_uv("for a in \"$@\"; do echo \"[$a]\"; done\necho \"$UV_PYTHON_INSTALL_MIRROR\"\necho \"$UV_INDEX_URL\"\n")};

    auto output = runner.run({"pip", "a b", "$(touch x)"});

    ASSERT_TRUE(output);
    EXPECT_EQ(*output, "[pip]\n[a b]\n[$(touch x)]\nhttps://mirror.test/downloads/python\nhttps://index.test/simple\n");
}

TEST_F(PythonSetup, UvOutputIsPassedOnAsItCame)
{
    // Progress redrawn with carriage returns, a line far longer than a pipe's buffer, no final
    // line feed, and a byte that is not UTF-8.
    const std::string long_line(70000, 'x');
    // Both streams carry 70000 bytes, so a runner that read one to its end before touching the
    // other would leave the script blocked. The first argument picks the exit code.
    UvRunner runner{fake_uv("printf 'out\\r%s' \"$(head -c 70000 /dev/zero | tr '\\0' x)\"\n"
                            "printf 'Downloading  10%%\\rDownloading 100%%\\r\\n%s\\377' \"$(head -c 70000 /dev/zero | tr '\\0' x)\" >&2\n"
                            "[ \"$1\" = fail ] && exit 3\nexit 0\n")};

    auto output = runner.run({"ok"});
    ASSERT_TRUE(output) << output.error().message;
    // On success the answer is standard output alone; the download lines written to standard error
    // are not in it.
    EXPECT_EQ(*output, "out\r" + long_line);

    auto failed = runner.run({"fail"});
    ASSERT_FALSE(failed);
    // On failure the text comes from standard error. The carriage returns stay, and the lone byte
    // \377 becomes the three-byte replacement character.
    EXPECT_EQ(failed.error().message,
              "uv command failed: Downloading  10%\rDownloading 100%\r\n" + long_line + "\xEF\xBF\xBD");
}

// Fails one stage after another and checks both the error text and how far the events got.
TEST_F(PythonSetup, FailedStepsEndTheSetUpWithTheirText)
{
    struct FailureCase {
        std::string_view name;
        std::string uv_body;
        std::string expected_error;
        std::vector<Seen> expected_events;
    };
    // An event goes out before its step runs, so the failing step is the last one listed. The
    // first script fails whatever it is asked, the availability check included, so no event
    // appears; the others pick out one uv command by its first argument.
    const FailureCase cases[] = {
        {"uv does not run", "exit 1\n", "uv 工具不可用，请重新安装 Velmor。", {}},
        {"python install fails",
         "[ \"$1\" = --version ] && exit 0\n[ \"$1\" = python ] && { echo 'no network' >&2; exit 1; }\nexit 0\n",
         "Failed to install Python: uv command failed: no network\n", {install}},
        {"venv fails",
         "[ \"$1\" = venv ] && { echo 'bad venv' >&2; exit 2; }\nexit 0\n",
         "Failed to create venv: uv command failed: bad venv\n", {install, venv}},
        {"packages fail",
         "[ \"$1\" = pip ] && { echo 'no numpy' >&2; exit 1; }\nexit 0\n",
         "Failed to install packages: uv command failed: no numpy\n", {install, venv, packages}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.name});
        // New for each case, so events of an earlier case do not count.
        Events seen;
        PythonEnvironment environment{fake_uv(c.uv_body), discovery()};

        auto status = environment.setup(seen.emitter());

        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, c.expected_error);
        EXPECT_EQ(seen.seen(), c.expected_events);
    }
}

TEST_F(PythonSetup, AMissingUvIsReportedAsUnavailable)
{
    PythonEnvironment environment{UvSettings{(folder.path() / "no-uv").string(), "", ""}, discovery()};

    auto status = environment.setup(events.emitter());

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "uv 工具不可用，请重新安装 Velmor。");
    EXPECT_TRUE(events.seen().empty());
    // The same missing uv is an error for setup() but a normal answer for check_status(), which
    // reports it in uv_available.
    auto uv_status = environment.check_status();
    ASSERT_TRUE(uv_status);
    EXPECT_FALSE(uv_status->uv_available);
}

TEST_F(PythonSetup, VerificationAcceptsOnlyTheManagedInterpreter)
{
    // uv claims success but builds nothing, while a usable system Python is on PATH.
    write_script(folder.path() / "bin" / "which", "echo " + (folder.path() / "py" / "python3").string() + "\n");
    // A usable 3.11.4 interpreter that the replaced `which` points to. If verification took it,
    // the status would say installed although the managed environment has none.
    testing::write_fake_python(folder.path() / "py" / "python3", "Python 3.11.4", "Python 3.11.4");
    PythonEnvironment environment{fake_uv("exit 0\n"), discovery()};

    auto status = environment.setup(events.emitter());

    // The call itself succeeds; the failure shows in the status and in the last event.
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(events.seen(), (std::vector<Seen>{install, venv, packages, verify, verify_failed}));
    EXPECT_FALSE(status->installed);
    EXPECT_EQ(status->python_path, std::nullopt);
}

// Holds a set-up inside the venv step, tries a second one, then cancels and checks that the
// process, the folder and the later steps are all gone.
TEST_F(PythonSetup, CancelStopsTheRunningInstallerAndASecondSetUpIsRefused)
{
    // `uv venv` reports through a FIFO that it runs, then waits until it is stopped.
    auto fifo = folder.path() / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // exec replaces the shell with sleep, so the process id written to the FIFO is that of the
    // process to be killed. $2 is the environment path, and creating it leaves a partial folder
    // for cancel() to remove.
    PythonEnvironment environment{
        fake_uv("[ \"$1\" = venv ] && { mkdir -p \"$2\"; echo $$ > '" + fifo.string() + "'; exec sleep 60; }\nexit 0\n"),
        discovery()};

    // setup() blocks until uv ends, so it needs a thread of its own.
    auto first = std::async(std::launch::async, [&] { return environment.setup(events.emitter()); });
    std::string uv_pid;
    // Opening the FIFO blocks until the script opens its end, so after this line the venv step is
    // known to be running, with no sleep or polling.
    std::ifstream{fifo} >> uv_pid;
    ASSERT_FALSE(uv_pid.empty());
    ASSERT_TRUE(fs::exists(env));

    // Refused before any event is emitted, which is why the list checked below holds a single
    // install step.
    auto second = environment.setup(events.emitter());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Python 环境正在安装，请等待当前安装结束。");

    auto cancel = environment.cancel(events.emitter());
    ASSERT_TRUE(cancel) << cancel.error().message;

    auto ended = first.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "Installation cancelled by user");
    // The last event comes from cancel(), not from setup(), which just returns its error. No
    // packages step follows, as the cancelled step ended the set-up.
    EXPECT_EQ(events.seen(), (std::vector<Seen>{install, venv, cancelled}));
    EXPECT_FALSE(fs::exists(env));
    // A killed process keeps its /proc entry until its parent has waited for it, so this checks
    // that uv was both stopped and reaped.
    EXPECT_FALSE(fs::exists("/proc/" + uv_pid + "/cmdline")) << "the stopped uv is still there";

    // Once it has ended, a new set-up may start.
    Events later;
    PythonEnvironment fresh{fake_uv("exit 0\n"), discovery()};
    // True means that a status came back, not that Python is installed: this fake uv builds
    // nothing.
    EXPECT_TRUE(fresh.setup(later.emitter()));
}

// With no set-up to stop and no folder to remove, cancel() still succeeds and emits its one event.
TEST_F(PythonSetup, CancelWithoutAnEnvironmentStillReportsTheCancelledStep)
{
    PythonEnvironment environment{fake_uv("exit 0\n"), discovery()};

    ASSERT_TRUE(environment.cancel(events.emitter()));

    EXPECT_EQ(events.seen(), (std::vector<Seen>{cancelled}));
}

TEST_F(PythonSetup, PackageInstallsRefuseOptionsAndNeedTheEnvironment)
{
    // The fake uv appends each command line here, so the end of the test can tell which cases
    // reached it.
    auto log = folder.path() / "uv-args";
    PythonEnvironment environment{fake_uv("echo \"$@\" >> '" + log.string() + "'\nexit 0\n"), discovery()};

    struct PackageCase {
        std::vector<std::string> packages;
        bool env_exists;
        std::string expected;  // the answer, or the error text
        bool ok;
    };
    // An empty list is accepted and still runs uv. In the fourth case a valid name comes first,
    // which shows that one refused entry rejects the whole list.
    const PackageCase cases[] = {
        {{"requests", "rich"}, false, "Python environment not set up. Run setup first.", false},
        {{"requests", "rich"}, true, "Installed: requests, rich", true},
        {{}, true, "Installed: ", true},
        {{"requests", "--index-url=https://evil.test/simple"}, true,
         "Invalid package specification: --index-url=https://evil.test/simple", false},
        {{"-r", "/etc/passwd"}, true, "Invalid package specification: -r", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case starts without the folder, so what an earlier case created cannot decide a
        // later one.
        fs::remove_all(env);
        if (c.env_exists)
            fs::create_directories(env);

        auto installed = environment.install_packages(c.packages);

        ASSERT_EQ(bool(installed), c.ok);
        EXPECT_EQ(c.ok ? *installed : installed.error().message, c.expected);
    }
    std::string line;
    std::vector<std::string> lines;
    for (std::ifstream in{log}; std::getline(in, line);)
        lines.push_back(line);
    // Five cases leave two lines, the ones with ok set. The refused names and the missing
    // environment are turned away before uv is started.
    EXPECT_EQ(lines, (std::vector<std::string>{"pip install --python " + env.string() + " requests rich",
                                               "pip install --python " + env.string()}));
}

TEST_F(PythonSetup, GetPythonPathReportsOnlyTheManagedInterpreter)
{
    commands::CommandTable table;
    install_python_commands(table, std::make_shared<PythonEnvironment>(fake_uv("exit 0\n"), discovery()));
    // Sends the command through the table with no application. The last function runs a task at
    // once on this thread, so the answer is there before it is read.
    auto call = [&] {
        std::optional<framework::Result<framework::Json>> answer;
        table.dispatch(nullptr, "get_python_path", framework::Json::object(),
                       [&](framework::Result<framework::Json> result) { answer = std::move(result); },
                       [](std::function<void()> task) { task(); });
        return *answer;
    };

    auto missing = call();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Python environment not set up");

    // Writing the interpreter file is enough to change the answer, with no set-up run: the command
    // looks for the file at each call.
    testing::write_fake_python(env / "bin" / "python3", "Python 3.12.1", "Python 3.12.1");
    auto found = call();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, framework::Json((env / "bin" / "python3").string()));
}

}  // namespace
}  // namespace velmor::python
