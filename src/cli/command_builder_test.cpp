/*
 * Checks the engine command at three levels: the choice of shell and the quoted line as text, the
 * finished spec with its environment, and a real bash run that shows how the line is split into
 * words. The first two compare strings and start nothing; the last writes a small script into a
 * temporary folder and runs it.
 */
#include "cli/command_builder.hpp"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/test_runner.hpp"

namespace velmor::cli {
namespace {

TEST(LoginShell, FallsBackToBinShOnlyWhenUnsetOrNotText)
{
    EXPECT_EQ(login_shell(nullptr), "/bin/sh");
    // The byte 0xff does not occur in valid UTF-8.
    EXPECT_EQ(login_shell("\xff\xfe"), "/bin/sh");
    // Empty is not the same as unset: it must come back unchanged.
    EXPECT_EQ(login_shell(""), "");
    EXPECT_EQ(login_shell("/usr/bin/zsh"), "/usr/bin/zsh");
}

// The views point at string literals, which live as long as the program.
struct LineCase {
    std::string_view shell;
    std::string_view path;
    std::string_view line;
};

TEST(CommandLine, QuotesTheEnginePathForEachShell)
{
    // The expected lines carry C++ escapes on top of the shell's: '\\'' in the source is '\'' in
    // the line. The nearby names matter as much as the real shells, since "nu" and "/usr/bin/menu"
    // must both fall back to POSIX quotes, as must an empty shell.
    const LineCase cases[] = {
        {"/bin/zsh", "/opt/Velmor/fernwick-cli", "'/opt/Velmor/fernwick-cli' debug config"},
        {"/bin/bash", "/Apps/My Velmor/fernwick-cli", "'/Apps/My Velmor/fernwick-cli' debug config"},
        {"/bin/sh", "/a/it's $HOME `x`/fernwick-cli", "'/a/it'\\''s $HOME `x`/fernwick-cli' debug config"},
        {"/usr/bin/fish", "/a/it's\\/fernwick-cli", "'/a/it\\'s\\\\/fernwick-cli' debug config"},
        {"/usr/bin/nu", "/a/\"q\" $x/fernwick-cli", "^\"/a/\\\"q\\\" $x/fernwick-cli\" debug config"},
        {"nu", "/a/fernwick-cli", "'/a/fernwick-cli' debug config"},     // no folder: not nushell
        {"/usr/bin/menu", "/a/fernwick-cli", "'/a/fernwick-cli' debug config"},
        {"/bin/tcsh", "/a/b!c/fernwick-cli", "'/a/b'\\!'c/fernwick-cli' debug config"},
        {"", "/a/fernwick-cli", "'/a/fernwick-cli' debug config"},
    };
    for (const auto &c : cases) {
        // Names the shell in a failure message, because all cases share one check.
        SCOPED_TRACE(std::string{c.shell});
        EXPECT_EQ(build_command_line(c.shell, c.path, "debug config"), c.line);
    }
}

TEST(EngineCommand, RunsThroughInteractiveLoginShellWithEngineEnvironment)
{
    EngineEnvironment environment{"/home/u/.local/share/ai.velmor.desktop/", std::nullopt};
    auto spec = build_engine_command("/bin/zsh", "/opt/v/fernwick-cli", "serve --hostname 127.0.0.1 --port 4096", environment);
    EXPECT_EQ(spec.program, "/bin/zsh");
    ASSERT_EQ(spec.args.size(), 3u);
    EXPECT_EQ(spec.args[0], "-il");
    EXPECT_EQ(spec.args[1], "-c");
    EXPECT_EQ(spec.args[2], "'/opt/v/fernwick-cli' serve --hostname 127.0.0.1 --port 4096");
    EXPECT_EQ(spec.env.at("FERNWICK_EXPERIMENTAL_ICON_DISCOVERY"), "true");
    EXPECT_EQ(spec.env.at("FERNWICK_EXPERIMENTAL_FILEWATCHER"), "true");
    EXPECT_EQ(spec.env.at("FERNWICK_CLIENT"), "desktop");
    EXPECT_EQ(spec.env.at("XDG_STATE_HOME"), "/home/u/.local/share/ai.velmor.desktop/");
    // Without a configured key the variable must be absent, not present with an empty value.
    EXPECT_EQ(spec.env.count("BYTEDANCE_SEARCH_API_KEY"), 0u);

    // The same environment is used again with only the key changed, so the key alone accounts for
    // the new variable.
    environment.search_api_key = "configured-key";
    spec = build_engine_command("/bin/zsh", "/opt/v/fernwick-cli", "debug config", environment);
    EXPECT_EQ(spec.env.at("BYTEDANCE_SEARCH_API_KEY"), "configured-key");
}

// A path full of shell syntax reaches the program as one argument, and the words after it
// reach it as separate arguments.
TEST(EngineCommand, HostilePathStaysOneWordInRealBash)
{
    // The name holds blanks, quotes, a variable, a command substitution and "!". The process id
    // keeps parallel runs apart.
    auto folder = std::filesystem::temp_directory_path() / ("velmor cmd 'q' $HOME `id` !x " + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto program = folder / "fernwick-cli";
    {
        std::ofstream script(program);
        // Prints each argument in angle brackets, so the word boundaries show: two words give
        // <a><b>, one word with a blank <a b>.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    auto spec = build_engine_command("/bin/bash", program, "serve --hostname 127.0.0.1 --port 4096", {"/tmp/", {}});
    spec.args[0] = "-c";  // the login flags need a terminal-free harmless rc; -c alone runs the same line
    // The arguments were -il, -c and the line. The first has just become -c, so the old -c is
    // removed and two remain.
    spec.args.erase(spec.args.begin() + 1);
    auto completed = testing::run_for_test(spec, std::chrono::seconds(10));
    ASSERT_TRUE(completed) << completed.error().message;
    // An exact match proves both halves: the script was found under its full path, and the words
    // after it arrived as five separate arguments.
    EXPECT_EQ(completed->stdout_text, "<serve><--hostname><127.0.0.1><--port><4096>");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmor::cli
