/*
 * Checks the interpreter search with shell scripts that stand in for both `which` and the
 * interpreters. A case writes its fakes into a temporary folder, points HOME and PATH at them and
 * calls check_python_status, so the whole chain from environment variables to child processes is
 * exercised. The remaining tests cover a broken managed interpreter, how the home directory is
 * found, and the JSON form of the records.
 */
#include "python/discovery.hpp"

#include <gtest/gtest.h>

#include "python/environment.hpp"
#include "python/test_support.hpp"

namespace velmor::python {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::write_fake_python;
using testing::write_script;

// What the fake `which` answers, and which fake interpreters exist, for one case.
enum class Fake { None, Good, BareNumber, Fails, Hangs, Stub };

// The rows below fill this by position, so a new field belongs at the end or every row has to
// change. `expected_path` is a name for location(), not a path.
struct DiscoveryCase {
    std::string_view name;
    Fake python3;                 // what `which python3` leads to
    Fake python;                  // what `which python` leads to
    Fake fixed;                   // the second fixed candidate (the first never exists)
    bool managed{false};          // <home>/.velmor/python-env/bin/python3 exists
    std::optional<std::string> force;  // VELMOR_FORCE_NO_PYTHON
    std::string_view expected_path;    // "python3", "python", "fixed", "managed" or "" for not installed
    std::optional<std::string> expected_version;
};

// location() is the one mapping from a short name to a path. make(), options() and the
// expectations all go through it, so they cannot drift apart.
class Discovery : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path home = folder.path() / "home";
    fs::path bin = folder.path() / "bin";

    fs::path location(std::string_view which) const
    {
        // Has to match the place that check_python_status derives from HOME; the other names live
        // in a folder that is reachable only through the fake `which` or the fixed candidates.
        if (which == "managed")
            return home / ".velmor" / "python-env" / "bin" / "python3";
        return folder.path() / "py" / which;
    }

    // Returns the path `which` should print for this fake, writing the interpreter it names.
    std::string make(Fake fake, std::string_view name)
    {
        auto path = location(name);
        switch (fake) {
        case Fake::None: return "";
        // Names the real system path and writes nothing there, so location("python3") stays
        // missing in this case.
        case Fake::Stub: return "/usr/bin/python3";
        case Fake::Good: write_fake_python(path, "Python 3.11.4", "Python 3.11.4"); break;
        case Fake::BareNumber: write_fake_python(path, "Python 3.10.2", "3.10.2"); break;
        case Fake::Fails: write_fake_python(path, "Python 3.9.0", "Traceback", 1); break;
        // `exec` replaces the shell, so the process being timed is sleep itself and no child is
        // left behind. The 30 s are far above the 3 s limit set in options().
        case Fake::Hangs: write_script(path, "exec sleep 30\n"); break;
        }
        return path.string();
    }

    void write_which(const std::string &python3, const std::string &python)
    {
        // An empty path becomes "exit 1", which the code under test reads as not found. Other
        // paths are echoed in single quotes, so they must not contain one.
        auto answer = [](const std::string &path) { return path.empty() ? std::string{"exit 1"} : "echo '" + path + "'"; };
        write_script(bin / "which", "case \"$1\" in\n"
                                    "python3) " + answer(python3) + ";;\n"
                                    "python) " + answer(python) + ";;\n"
                                    "*) exit 1;;\nesac\n");
    }

    // Long enough for a fake interpreter to answer on a busy machine; the hanging one costs this once.
    DiscoveryOptions options()
    {
        // The first candidate never exists, so each case that gets this far also shows that a
        // missing path does not stop the list.
        return DiscoveryOptions{{folder.path() / "missing" / "python3", location("fixed")}, std::chrono::milliseconds(3000)};
    }
};

TEST_F(Discovery, FindsTheManagedInterpreterThenASystemOneAndNeverRunsTheStub)
{
    // The stub rows work as a pair: with a good `python` the search goes on to it, and without one
    // the result is not installed. The forced rows show that "1" hides a working system
    // interpreter but not the managed one, and that "true", "01" and "1 " have no effect.
    const DiscoveryCase cases[] = {
        {"managed wins over a system python", Fake::Good, Fake::None, Fake::None, true, std::nullopt, "managed", "Python 3.12.1"},
        {"system python3 from which", Fake::Good, Fake::None, Fake::None, false, std::nullopt, "python3", "Python 3.11.4"},
        {"a bare version number gets the word Python", Fake::BareNumber, Fake::None, Fake::None, false, std::nullopt, "python3", "Python 3.10.2"},
        {"the stub is skipped and python is asked", Fake::Stub, Fake::Good, Fake::None, false, std::nullopt, "python", "Python 3.11.4"},
        // /usr/bin/python3 exists and works on this machine: finding nothing shows it was never run.
        {"only the stub: nothing found", Fake::Stub, Fake::None, Fake::None, false, std::nullopt, "", std::nullopt},
        {"an interpreter that cannot run code is skipped", Fake::Fails, Fake::Good, Fake::None, false, std::nullopt, "python", "Python 3.11.4"},
        {"a hanging interpreter is given up on", Fake::Hangs, Fake::Good, Fake::None, false, std::nullopt, "python", "Python 3.11.4"},
        {"fixed paths after which", Fake::None, Fake::None, Fake::Good, false, std::nullopt, "fixed", "Python 3.11.4"},
        {"a failing fixed path is skipped", Fake::None, Fake::Fails, Fake::Fails, false, std::nullopt, "", std::nullopt},
        {"forced off without the managed interpreter", Fake::Good, Fake::None, Fake::None, false, "1", "", std::nullopt},
        {"forced off but the managed interpreter exists", Fake::Good, Fake::None, Fake::None, true, "1", "managed", "Python 3.12.1"},
        {"only exactly 1 forces: true", Fake::Good, Fake::None, Fake::None, false, "true", "python3", "Python 3.11.4"},
        {"only exactly 1 forces: 01", Fake::Good, Fake::None, Fake::None, false, "01", "python3", "Python 3.11.4"},
        {"only exactly 1 forces: trailing blank", Fake::Good, Fake::None, Fake::None, false, "1 ", "python3", "Python 3.11.4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.name});
        // All rows share one fixture, so its folder is emptied each time. Otherwise the managed
        // interpreter of the first row would still exist and win in the second.
        fs::remove_all(folder.path());
        fs::create_directories(home);
        // These three objects live until the end of the iteration, so the variables stay set
        // during the call below.
        ScopedVariable home_variable{"HOME", home.string()};
        // The fake folder comes first, so its `which` is found before the real one. The system
        // folders stay in the list because the scripts need tools such as sleep.
        ScopedVariable path_variable{"PATH", bin.string() + ":/usr/bin:/bin"};
        ScopedVariable force{"VELMOR_FORCE_NO_PYTHON", c.force};
        // The two make() calls may run in either order, which is harmless because they write
        // different files.
        write_which(make(c.python3, "python3"), make(c.python, "python"));
        // The returned path is not needed: this interpreter is offered through options(), not
        // through `which`.
        make(c.fixed, "fixed");
        if (c.managed)
            write_fake_python(location("managed"), "Python 3.12.1", "Python 3.12.1");

        auto status = check_python_status(true, options());
        ASSERT_TRUE(status) << status.error().message;
        // An empty name means nothing should be found, so it decides both this flag and whether a
        // path is expected.
        EXPECT_EQ(status->installed, !c.expected_path.empty());
        EXPECT_EQ(status->python_path, c.expected_path.empty() ? std::nullopt
                                                              : std::optional{location(c.expected_path).string()});
        EXPECT_EQ(status->version, c.expected_version);
        EXPECT_TRUE(status->uv_available);
    }
}

TEST_F(Discovery, ReportsABrokenManagedInterpreterWithoutAVersion)
{
    ScopedVariable home_variable{"HOME", home.string()};
    // Exits with 3 and prints nothing, so both output streams are blank and no version can be
    // read. The file exists, though, and that alone makes it installed.
    write_script(location("managed"), "exit 3\n");

    auto status = check_python_status(false, options());

    ASSERT_TRUE(status);
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->python_path, location("managed").string());
    EXPECT_EQ(status->version, std::nullopt);
    EXPECT_FALSE(status->uv_available);
}

TEST_F(Discovery, FailsWithoutAHomeDirectory)
{
    ScopedVariable home_variable{"HOME", std::nullopt};
    // Both variables have to be absent, since USERPROFILE is used when HOME is not set, as the
    // next test shows.
    ScopedVariable profile{"USERPROFILE", std::nullopt};

    auto status = check_python_status(true, options());

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "Cannot determine home directory");
}

TEST_F(Discovery, FallsBackToUserProfileForTheHomeDirectory)
{
    ScopedVariable home_variable{"HOME", std::nullopt};
    ScopedVariable profile{"USERPROFILE", home.string()};
    // Placed below the folder named by USERPROFILE, so finding it proves which variable was used.
    // The search ends there, and no fake `which` is needed.
    write_fake_python(location("managed"), "Python 3.12.1", "Python 3.12.1");

    auto status = check_python_status(true, options());

    ASSERT_TRUE(status);
    EXPECT_EQ(status->python_path, location("managed").string());
}

TEST(PythonRecordsJson, KeepTheDeclaredKeyOrderAndWriteNullForMissingValues)
{
    // Written in the declared order of the fields, not sorted.
    EXPECT_EQ(to_json(PythonStatus{false, std::nullopt, std::nullopt, true}).dump(),
              R"({"installed":false,"python_path":null,"version":null,"uv_available":true})");
    // Together with the record above, this covers both forms of the optional fields, null and
    // text, and both values of each flag.
    EXPECT_EQ(to_json(PythonStatus{true, "/h/.velmor/python-env/bin/python3", "Python 3.12.4", false}).dump(),
              R"({"installed":true,"python_path":"/h/.velmor/python-env/bin/python3","version":"Python 3.12.4","uv_available":false})");
    EXPECT_EQ(to_json(SetupProgress{"verify", "Verifying installation...", 0.9, false, "安装验证失败，请重试"}).dump(),
              R"({"stage":"verify","message":"Verifying installation...","progress":0.9,"done":false,"error":"安装验证失败，请重试"})");
}

}  // namespace
}  // namespace velmor::python
