/*
 * Runs the demo-workspace functions on real files in a temporary tree, then compares folder
 * listings, file texts and error texts. Each copy case builds a fresh Fixture, arranges what
 * stands at the demo path, calls copy_demo_workspace at a fixed time and hands the result to its
 * check. The expectations hang on the marker file: a folder with it is left alone, and one without
 * it has to survive, at its own path when the copy fails and under a dated name when it succeeds.
 * The last test changes the process's HOME instead of passing a folder.
 */
#include "onboarding/demo_workspace.hpp"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "onboarding/onboarding_commands.hpp"
#include "onboarding/test_support.hpp"

namespace velmor::onboarding {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::tree;
using testing::write_text;

// A HOME, a resource folder with a small shipped demo, and a place outside both.
struct Fixture {
    // Has to stay the first member: members are initialised in declaration order, and the paths
    // below are built from root.path().
    TempFolder root;
    fs::path home = root.path() / "home";
    fs::path resources = root.path() / "resources";
    fs::path outside = root.path() / "outside";
    fs::path demo = home / "Documents" / "知舟Demo";

    Fixture()
    {
        // The marker is empty because its presence is what counts, not its text.
        write_text(resources / "demo-workspace" / ".velmor-demo", "");
        write_text(resources / "demo-workspace" / "README.md", "# Demo\n");
        write_text(resources / "demo-workspace" / "data" / "sales.csv", "month,total\n1,10\n");
        write_text(outside / "secret.txt", "not for the demo\n");
        // Only the home folder is made, not Documents, so a copy has to create Documents itself
        // and a refused copy can be shown to leave it out.
        fs::create_directories(home);
    }
};

// What tree() yields for the shipped demo: hidden names are listed, folders end in a slash and the
// order is fixed, so a plain comparison also catches an extra or missing file.
const std::vector<std::string> shipped_tree = {".velmor-demo", "README.md", "data/", "data/sales.csv"};

// Lists the whole of Documents, so a leftover partial copy or something moved aside shows up as an
// extra entry.
std::vector<std::string> documents_of(const Fixture &f) { return tree(f.home / "Documents"); }

// mktime reads the fields as local time, as moved_aside_name does, so the dated name does not
// depend on the machine's time zone. tm_year counts from 1900 (2026 gives 126), tm_mon from 0 (11
// is December), and -1 in tm_isdst lets mktime work out daylight saving.
std::chrono::system_clock::time_point at_noon()
{
    std::tm moment{};
    moment.tm_year = 2026 - 1900;
    moment.tm_mon = 11;
    moment.tm_mday = 14;
    moment.tm_hour = 12;
    moment.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&moment));
}

struct CopyCase {
    const char *what;
    std::function<void(Fixture &)> arrange;
    std::function<void(Fixture &, const framework::Result<fs::path> &)> check;
};

TEST(DemoWorkspace, CopiesOnceAndNeverDeletesWhatStandsInTheWay)
{
    // The dated name for at_noon(), with 12:00:00 written as 12.00.00. Some lambdas below capture
    // it by reference, which holds because the table is used up inside this test.
    const std::string aside = "知舟Demo (moved aside 2026-12-14 12.00.00)";
    const CopyCase cases[] = {
        {"absent: the shipped tree is copied with its marker and file modes",
         [](Fixture &f) { ::chmod((f.resources / "demo-workspace" / "README.md").c_str(), 0600); },
         [](Fixture &f, const auto &result) {
             ASSERT_TRUE(result) << result.error().message;
             EXPECT_EQ(*result, f.demo);
             EXPECT_EQ(tree(f.demo), shipped_tree);
             EXPECT_EQ(read_text(f.demo / "data" / "sales.csv"), "month,total\n1,10\n");
             // 0600 differs from the 0644 a new file gets under the common umask 022, so this
             // fails there if the copy drops the source's mode. The mask keeps only the permission
             // bits 0777.
             EXPECT_EQ(fs::status(f.demo / "README.md").permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"present with its marker: nothing changes, even an emptied folder",
         [](Fixture &f) {
             write_text(f.demo / ".velmor-demo", "");
             write_text(f.demo / "mine.txt", "my notes");
         },
         [](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             // README.md and data are not put back: once the marker is there, even an incomplete
             // folder is left as it stands.
             EXPECT_EQ(tree(f.demo), (std::vector<std::string>{".velmor-demo", "mine.txt"}));
         }},
        {"unmarked folder: moved aside under a dated name with everything in it",
         [](Fixture &f) { write_text(f.demo / "mine.txt", "my notes"); },
         [&](Fixture &f, const auto &result) {
             ASSERT_TRUE(result) << result.error().message;
             EXPECT_EQ(tree(f.demo), shipped_tree);
             EXPECT_EQ(read_text(f.home / "Documents" / aside / "mine.txt"), "my notes");
         }},
        {"unmarked folder when that dated name is taken: a numbered name beside it",
         [&](Fixture &f) {
             write_text(f.demo / "mine.txt", "second");
             write_text(f.home / "Documents" / aside / "mine.txt", "first");
         },
         [&](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_EQ(read_text(f.home / "Documents" / aside / "mine.txt"), "first");
             EXPECT_EQ(read_text(f.home / "Documents" / (aside + " 2") / "mine.txt"), "second");
         }},
        {"an ordinary file at the demo path: moved aside, the copy goes ahead",
         [](Fixture &f) { write_text(f.demo, "a file"); },
         [&](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_EQ(read_text(f.home / "Documents" / aside), "a file");
             EXPECT_EQ(tree(f.demo), shipped_tree);
         }},
        {"a link at the demo path, even to a marked folder: the link is moved aside, its target untouched",
         [](Fixture &f) {
             // The link's target carries a marker of its own, so a check that followed the link
             // would take it for a complete copy and return early.
             write_text(f.outside / ".velmor-demo", "");
             fs::create_directories(f.demo.parent_path());
             fs::create_directory_symlink(f.outside, f.demo);
         },
         [&](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_FALSE(fs::is_symlink(f.demo));
             EXPECT_EQ(tree(f.demo), shipped_tree);
             EXPECT_TRUE(fs::is_symlink(f.home / "Documents" / aside));
             EXPECT_EQ(tree(f.outside), (std::vector<std::string>{".velmor-demo", "secret.txt"}));
         }},
        {"a link inside the shipped folder is copied as a link, never followed",
         [](Fixture &f) {
             fs::create_symlink(f.outside / "secret.txt", f.resources / "demo-workspace" / "leak.txt");
             fs::create_directory_symlink(f.outside, f.resources / "demo-workspace" / "leak-folder");
             fs::create_symlink("README.md", f.resources / "demo-workspace" / "data" / "readme-link");
         },
         [](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_EQ(read_text(f.demo / "README.md"), "# Demo\n");
             EXPECT_EQ(read_text(f.demo / "data" / "sales.csv"), "month,total\n1,10\n");
             for (const char *link : {"leak.txt", "leak-folder", "data/readme-link"})
                 EXPECT_TRUE(fs::is_symlink(f.demo / link)) << link;
             EXPECT_EQ(fs::read_symlink(f.demo / "leak.txt"), f.outside / "secret.txt");
             EXPECT_EQ(fs::read_symlink(f.demo / "leak-folder"), f.outside);
             EXPECT_EQ(fs::read_symlink(f.demo / "data" / "readme-link"), "README.md");
             EXPECT_EQ(tree(f.outside), (std::vector<std::string>{"secret.txt"}));
         }},
        {"a dangling link as the marker marks nothing: the folder is copied afresh",
         [](Fixture &f) {
             write_text(f.demo / "mine.txt", "my notes");
             fs::create_symlink(f.outside / "gone", f.demo / ".velmor-demo");
         },
         [&](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_EQ(tree(f.demo), shipped_tree);
             EXPECT_EQ(read_text(f.home / "Documents" / aside / "mine.txt"), "my notes");
         }},
        {"interrupted earlier copy: its hidden folder is not the demo and is cleared",
         [](Fixture &f) { write_text(f.home / "Documents" / ".知舟Demo.partial-1-0" / ".velmor-demo", ""); },
         [](Fixture &f, const auto &result) {
             ASSERT_TRUE(result);
             EXPECT_EQ(documents_of(f), (std::vector<std::string>{"知舟Demo/", "知舟Demo/.velmor-demo", "知舟Demo/README.md",
                                                                  "知舟Demo/data/", "知舟Demo/data/sales.csv"}));
         }},
        {"copy that fails half way: no demo folder, no partial copy, the unmarked folder stays",
         [](Fixture &f) {
             write_text(f.demo / "mine.txt", "my notes");
             // A named pipe is neither file, folder nor link. The failure it causes does not rest
             // on permissions, so the case also works when the tests run as root.
             ASSERT_EQ(::mkfifo((f.resources / "demo-workspace" / "data" / "pipe").c_str(), 0644), 0);
         },
         [](Fixture &f, const auto &result) {
             ASSERT_FALSE(result);
             // Only the start is compared: after the arrow come the target path and the error
             // text, which this case leaves open.
             EXPECT_TRUE(result.error().message.starts_with("Failed to copy " +
                                                            (f.resources / "demo-workspace" / "data" / "pipe").string() +
                                                            " → "))
                 << result.error().message;
             // The user's folder is still at its own path, so it may be moved aside only once the
             // copy beside it is complete.
             EXPECT_EQ(documents_of(f), (std::vector<std::string>{"知舟Demo/", "知舟Demo/mine.txt"}));
         }},
        {"nothing shipped: the error names the shipped folder and the unmarked folder stays",
         [](Fixture &f) {
             fs::remove_all(f.resources / "demo-workspace");
             write_text(f.demo / "mine.txt", "my notes");
         },
         [](Fixture &f, const auto &result) {
             ASSERT_FALSE(result);
             EXPECT_EQ(result.error().message,
                       "Demo workspace not found in bundle: " + (f.resources / "demo-workspace").string());
             EXPECT_EQ(documents_of(f), (std::vector<std::string>{"知舟Demo/", "知舟Demo/mine.txt"}));
         }},
        {"nothing shipped and no demo folder: nothing is created",
         [](Fixture &f) { fs::remove_all(f.resources / "demo-workspace"); },
         [](Fixture &f, const auto &result) {
             ASSERT_FALSE(result);
             // The absent source has to be noticed before Documents is made, or an empty folder
             // would be left behind.
             EXPECT_FALSE(fs::exists(f.home / "Documents"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each row keeps the files arranged for one case out of the next. An ASSERT
        // inside a check returns from that lambda only, so the remaining rows still run.
        Fixture f;
        c.arrange(f);
        c.check(f, copy_demo_workspace(f.home, f.resources, at_noon()));
    }
}

TEST(DemoWorkspace, SecondCopyKeepsTheUsersChanges)
{
    Fixture f;
    ASSERT_TRUE(copy_demo_workspace(f.home, f.resources));
    write_text(f.demo / "README.md", "edited");
    // The first copy brought the marker with it, so this call must return the folder untouched
    // rather than restore the shipped README.md.
    auto again = copy_demo_workspace(f.home, f.resources);
    ASSERT_TRUE(again);
    EXPECT_EQ(read_text(f.demo / "README.md"), "edited");
}

TEST(DemoWorkspace, CheckReportsAnythingAtTheDemoPath)
{
    struct Case {
        const char *what;
        std::function<void(Fixture &)> arrange;
        bool found;
    };
    const Case cases[] = {
        {"absent", [](Fixture &) {}, false},
        {"unmarked folder", [](Fixture &f) { fs::create_directories(f.demo); }, true},
        {"complete copy", [](Fixture &f) { write_text(f.demo / ".velmor-demo", ""); }, true},
        {"ordinary file", [](Fixture &f) { write_text(f.demo, "x"); }, true},
        {"dangling link",
         [](Fixture &f) {
             fs::create_directories(f.demo.parent_path());
             // fs::exists follows links and would call this one absent. The link itself occupies
             // the path, so the check has to look at it without following.
             fs::create_symlink(f.outside / "gone", f.demo);
         },
         true},
        {"only an interrupted copy",
         [](Fixture &f) { write_text(f.home / "Documents" / ".知舟Demo.partial-1-0" / ".velmor-demo", ""); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.arrange(f);
        auto found = check_demo_exists(f.home);
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(*found, f.demo);
        }
    }
}

TEST(DemoWorkspace, HomeMustBeSetAndValidText)
{
    const char *saved = std::getenv("HOME");
    // Copied because the pointer from getenv can become invalid once setenv or unsetenv changes
    // the variable.
    std::string kept = saved ? saved : "";
    struct Case {
        const char *value;
        std::string error;
    };
    // The byte FF never occurs in UTF-8 and is reported as U+FFFD, whose UTF-8 bytes are EF BF BD,
    // so the error text itself stays valid. An empty error marks a value that must be accepted,
    // and nullptr stands for an unset variable.
    const Case cases[] = {
        {nullptr, "Failed to get HOME: environment variable not found"},
        {"/tmp/\xff", "Failed to get HOME: environment variable was not valid unicode: /tmp/\xef\xbf\xbd"},
        {"/home/知舟", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        if (c.value)
            ::setenv("HOME", c.value, 1);
        else
            ::unsetenv("HOME");
        auto home = home_from_environment();
        if (c.error.empty()) {
            ASSERT_TRUE(home);
            EXPECT_EQ(home->string(), c.value);
        } else {
            ASSERT_FALSE(home);
            EXPECT_EQ(home.error().message, c.error);
        }
    }
    ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace velmor::onboarding
