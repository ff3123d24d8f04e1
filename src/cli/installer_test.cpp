#include "cli/installer.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/test_runner.hpp"
#include "testing/files.hpp"

namespace velmor::cli {
namespace {

namespace fs = std::filesystem;

using velmor::testing::read_text;

void write_program(const fs::path &file, std::string_view version)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n[ \"$1\" = --version ] && echo '" << version << "'\nexit 0\n";
    fs::permissions(file, fs::perms::owner_all);
}

std::size_t count_lines(const std::string &text, const std::string &line)
{
    std::size_t count = 0;
    std::istringstream in(text);
    for (std::string current; std::getline(in, current);)
        count += current == line;
    return count;
}

// Each test gets its own HOME, temporary folder and PATH, all inside the test's private folder.
class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("installer-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        m_home = m_root / "home";
        m_tmp = m_root / "tmp";
        fs::create_directories(m_home);
        fs::create_directories(m_tmp);
        m_saved_tmp = std::getenv("TMPDIR") ? std::optional<std::string>{std::getenv("TMPDIR")} : std::nullopt;
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        ::setenv("SHELL", "/bin/bash", 1);
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("ZDOTDIR");
        m_engine = m_root / "app" / "fernwick-cli";
        write_program(m_engine, "0.1.22");
    }
    void TearDown() override
    {
        if (m_saved_tmp)
            ::setenv("TMPDIR", m_saved_tmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(m_root);
    }

    fs::path installed() const { return m_home / ".velmor/bin/velmor"; }

    fs::path m_root, m_home, m_tmp, m_engine;
    std::optional<std::string> m_saved_tmp;
    RunProgram m_run = testing::run_for_test;
};

TEST_F(Installer, CopiesEngineAndAddsPathLineOnce)
{
    std::ofstream(m_home / ".bashrc") << "# harmless\n";
    std::ofstream(m_home / ".profile") << "# harmless\n";
    auto line = "export PATH=" + (m_home / ".velmor/bin").string() + ":$PATH";

    auto first = install_cli(m_engine, m_run);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, installed().string());
    EXPECT_EQ(read_text(installed()), read_text(m_engine));
    struct stat info{};
    ::stat(installed().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    ASSERT_TRUE(install_cli(m_engine, m_run));
    auto bashrc = read_text(m_home / ".bashrc");
    EXPECT_EQ(count_lines(bashrc, line), 1u);
    EXPECT_EQ(count_lines(bashrc, "# dravik"), 1u);
    EXPECT_EQ(read_text(m_home / ".profile"), "# harmless\n");
    EXPECT_TRUE(fs::is_empty(m_tmp)) << "the script and its folder are removed after the run";
}

TEST_F(Installer, ZshGetsTheLineInZshrcOnly)
{
    ::setenv("SHELL", "/usr/bin/zsh", 1);
    std::ofstream(m_home / ".zshrc") << "";
    std::ofstream(m_home / ".zshenv") << "";
    ASSERT_TRUE(install_cli(m_engine, m_run));
    EXPECT_NE(read_text(m_home / ".zshrc").find(".velmor/bin:$PATH"), std::string::npos);
    EXPECT_EQ(read_text(m_home / ".zshenv"), "");
}

TEST_F(Installer, LeavesStartupFilesAloneWhenFolderIsOnPath)
{
    std::ofstream(m_home / ".bashrc") << "x\n";
    ::setenv("PATH", ((m_home / ".velmor/bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ASSERT_TRUE(install_cli(m_engine, m_run));
    EXPECT_EQ(read_text(m_home / ".bashrc"), "x\n");
}

TEST_F(Installer, ReportsEachFailureWithItsText)
{
    auto missing = install_cli(m_root / "nowhere", m_run);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Sidecar binary not found");

    auto folder = install_cli(m_root / "app", m_run);  // exists, but is not a file: the script refuses
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message.rfind("Install script failed: ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(m_tmp));

    RunProgram cannot_start = [](const framework::shell::CommandSpec &, std::optional<std::chrono::milliseconds>)
        -> framework::Result<framework::shell::Completed> {
        return framework::Error{framework::ErrorCode::Io, "Permission denied (os error 13)"};
    };
    auto refused = install_cli(m_engine, cannot_start);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to run install script: Permission denied (os error 13)");
}

struct SyncCase {
    std::optional<std::string_view> installed_version;  // nothing: no installed copy
    std::string_view output;
    std::string_view error;
    bool replaced;
};

TEST_F(Installer, SyncReinstallsOnlyOlderCopies)
{
    const SyncCase cases[] = {
        {std::nullopt, "No CLI installation found, skipping sync\n", "", false},
        {"0.1.22", "CLI version 0.1.22 is up to date (app version: 0.1.22), skipping sync\n", "", false},
        {"0.2.0", "CLI version 0.2.0 is up to date (app version: 0.1.22), skipping sync\n", "", false},
        {"0.1.21", "CLI version 0.1.21 is older than app version 0.1.22, syncing\nSynced installed CLI\n", "", true},
        {"0.1.22-beta", "CLI version 0.1.22-beta is older than app version 0.1.22, syncing\nSynced installed CLI\n", "", true},
        {"v0.1.22", "", "Failed to parse CLI version 'v0.1.22': unexpected character 'v' while parsing major version number", false},
        {"velmor 0.1.22", "", "Failed to parse CLI version 'velmor 0.1.22': unexpected character 'v' while parsing major version number", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.installed_version ? std::string{*c.installed_version} : "<none>");
        fs::remove_all(m_home / ".velmor");
        if (c.installed_version)
            write_program(installed(), *c.installed_version);
        auto before = c.installed_version ? read_text(installed()) : "";
        std::ostringstream out;
        auto result = sync_cli(m_engine, "0.1.22", m_run, out);
        EXPECT_EQ(out.str(), c.output);
        EXPECT_EQ(result ? std::string{} : result.error().message, c.error);
        if (c.installed_version) {
            EXPECT_EQ(read_text(installed()) == read_text(m_engine), c.replaced || *c.installed_version == "0.1.22");
        }
    }
}

}  // namespace
}  // namespace velmor::cli
