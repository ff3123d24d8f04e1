// The uv stand-in run as a program, the way the shell runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, which lets the tests poll for a file that does
// not exist yet.
std::string read_file(const fs::path &path)
{
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for `done` with a generous limit that only catches a hang.
template <typename Check>
bool eventually(Check done)
{
    // The steady clock keeps the limit right even when the system time is changed during the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return true;
}

// True once the process has ended (a zombie waiting for its reaper counts as ended).
bool ended(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold blanks or ")", so the search goes
    // from the end. In "12 (sh) Z 1" the last ")" is at 6 and the state letter at 8.
    auto close = stat.rfind(')');
    // Empty text means that the process went away between the kill and the read, which counts as
    // ended.
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Gives each test its own folder and the means to start uv, wait for it and read what it wrote to
// standard error. A test calls start, then finish with the returned id, and error_output shows the
// text of the latest start.
class UvStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("uv-stand-in-" + std::to_string(::getpid()));
        // An earlier run with the same process id may have left its folder behind.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Starts uv with `args`, its standard error going to a file; `env` is added to ours.
    pid_t start(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
    {
        std::vector<std::string> argv{UV_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> entries;
        for (char **entry = environ; *entry; ++entry)
            entries.emplace_back(*entry);
        for (const auto &[name, value] : env)
            entries.push_back(name + "=" + value);
        // The pointers are taken only after the lists are complete, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        std::vector<char *> arg_pointers;
        for (auto &arg : argv)
            arg_pointers.push_back(arg.data());
        arg_pointers.push_back(nullptr);
        std::vector<char *> env_pointers;
        for (auto &entry : entries)
            env_pointers.push_back(entry.data());
        env_pointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto err = (m_dir / "stderr").string();
        // O_TRUNC empties the file at each start, so messages of an earlier case cannot satisfy a
        // later check.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Reaps the process, so it is called once for each start. A signal counts as 128 plus its
    // number: SIGKILL (9) gives 137.
    int finish(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string error_output() { return read_file(m_dir / "stderr"); }

    // An installed "Python" that records its process id and then waits a long time, as a slow
    // pip install does.
    fs::path slow_python()
    {
        auto bin = m_dir / "python" / "cpython-3.12.0-linux" / "bin";
        fs::create_directories(bin);
        // exec replaces the shell with sleep under the same process id, so the recorded id is that
        // of the long-running process itself.
        std::ofstream{bin / "python3"} << "#!/bin/sh\necho $$ > \"$UV_TEST_PID_FILE\"\nexec sleep 600\n";
        // A newly written file has no execute permission, and uv has to start this one.
        fs::permissions(bin / "python3", fs::perms::owner_all);
        return m_dir / "python";
    }

    fs::path m_dir;
};

// Checks both ways a child is ended. SIGTERM and SIGINT can be caught and are passed on by uv's
// handler; SIGKILL cannot, so there the death signal that the child asked for with prctl has to do
// the work.
TEST_F(UvStandIn, AStopEndsThePythonItStarted)
{
    struct Case {
        const char *name;
        int signal;
    };
    const Case cases[] = {{"terminated", SIGTERM}, {"interrupted", SIGINT}, {"killed outright", SIGKILL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pid_file = m_dir / "child.pid";
        // A file left from the previous case would end the wait below at once and supply an old
        // process id.
        fs::remove(pid_file);
        auto uv = start({"venv", (m_dir / "env").string(), "--python", "3.12"},
                        {{"UV_PYTHON_INSTALL_DIR", slow_python().string()}, {"UV_TEST_PID_FILE", pid_file.string()}});
        // Text in the file proves that the fake Python is running, so the signal cannot arrive
        // before there is a child to end.
        ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); })) << error_output();
        // stoi stops at the newline that echo wrote after the number.
        const pid_t child = std::stoi(read_file(pid_file));
        ASSERT_FALSE(ended(child));

        ::kill(uv, c.signal);
        EXPECT_NE(finish(uv), 0);
        // The child belongs to uv and cannot be waited for here, so its end is polled.
        EXPECT_TRUE(eventually([&] { return ended(child); })) << "the Python child outlived uv";
        // After a failed check the sleep would otherwise stay for up to ten minutes.
        if (!ended(child))
            ::kill(child, SIGKILL);
    }
}

TEST_F(UvStandIn, PythonInstallNamesTheVersionItProvides)
{
    std::string version;
    {
        // The expected version comes from the system's Python, so the test does not depend on a
        // fixed one.
        FILE *probe = ::popen("/usr/bin/python3 -c \"import sys; print('%d.%d.%d' % sys.version_info[:3])\"", "r");
        ASSERT_NE(probe, nullptr);
        char line[64] = {};
        ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
        ::pclose(probe);
        version = line;
        // Cuts the trailing newline. If nothing else was read, npos + 1 wraps to 0 and the text
        // becomes empty.
        version.erase(version.find_last_not_of("\n") + 1);
    }
    // "3.12.4" becomes "3.12".
    const std::string minor = version.substr(0, version.rfind('.'));
    const std::map<std::string, std::string> env{{"UV_PYTHON_INSTALL_DIR", (m_dir / "python").string()}};

    struct Case {
        std::string request;
        bool substituted;
    };
    // With 3.12.4 installed the requests are 3.12, 3.12.4, 3.99 and 3.129. The last one begins
    // with the text "3.12" but is another minor version, so a plain prefix comparison would
    // wrongly accept it.
    const Case cases[] = {{minor, false}, {version, false}, {"3.99", true}, {minor + "9", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        // A substituted version still counts as success; only the warning tells the difference.
        ASSERT_EQ(finish(start({"python", "install", c.request}, env)), 0) << error_output();
        const auto text = error_output();
        EXPECT_NE(text.find("Installed Python " + version + " at "), std::string::npos) << text;
        // The full version is left out, as there the request and the provided version are the same
        // text. The blank after the request keeps "3.12" from matching inside "3.12.4".
        if (c.request != version) {
            EXPECT_EQ(text.find("Installed Python " + c.request + " "), std::string::npos) << text;
        }
        const auto warning = "warning: Python " + c.request + " is not available; this uv provides Python " + version + " only";
        // Compares both ways: the warning must be there for a substitute and must be absent
        // otherwise.
        EXPECT_EQ(text.find(warning) != std::string::npos, c.substituted) << text;
    }
}

}  // namespace
