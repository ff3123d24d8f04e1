/*
 * Runs the fs commands against a small folder tree under HOME that is rebuilt before each test.
 * call passes the command to the plugin together with the granted scopes and waits, since the work
 * happens on a worker thread. The tests cover what reads return, the exact text of refusals and
 * failures, and how written data is decoded.
 */
#include "../store/test_app.hpp"

#include "framework/plugins/simple_plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;

namespace {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::path(std::getenv("HOME")) / "fs-test";
        // Removes what an earlier test wrote, such as written.bin, which would change the listing
        // count.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        std::ofstream(m_dir / "notes.md") << "# Title\nsecond line\n";
        // The literal is split because "\xFFe" would take the "e" as one more hex digit.
        std::ofstream(m_dir / "broken.txt", std::ios::binary) << "ok\xFF" "end";
        // The explicit length is needed: the data starts with a NUL byte, which would end a C
        // string at once.
        std::ofstream(m_dir / "image.bin", std::ios::binary).write("\x00\x01\xFEz", 4);
        fs::create_symlink(m_dir / "notes.md", m_dir / "link.md");
        // A link that lies inside "sub" but leads out of it, for the scope case that must be
        // refused.
        fs::create_symlink(m_dir / "notes.md", m_dir / "sub" / "outside");
    }

    // The scopes of a granted read command: {"path": "**"}, or `pattern` instead.
    static framework::ResolvedScopes scopes(const std::string &pattern = "**")
    {
        framework::ResolvedScopes scopes;
        // The plugin compares the path with the patterns only when this is set.
        scopes.checked = true;
        scopes.command.push_back(framework::Scope{{Json{{"path", pattern}}}, {}});
        return scopes;
    }

    // Returns the Result itself, not the value, so tests can look at refusals too. The default
    // scope allows every path.
    framework::Result<Json> call(const std::string &command, Json args, framework::ResolvedScopes granted = scopes())
    {
        framework::Invocation invocation{"plugin:fs|" + command, std::move(args), "main", "main", std::move(granted)};
        Answer answer;
        auto responder = answer.responder();
        EXPECT_TRUE(m_plugin->handle(m_app, command, invocation, responder));
        EXPECT_TRUE(spin_until([&] { return answer.ready(); }));
        return **answer.value;
    }

    fs::path m_dir;
    framework::plugin_testing::TestApp m_app;
    std::unique_ptr<framework::Plugin> m_plugin = framework::plugins::fs();
};

}  // namespace

TEST_F(FsTest, ReadsFilesAndFolders)
{
    auto text = call("read_text_file", {{"path", (m_dir / "notes.md").string()}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "# Title\nsecond line\n");

    auto broken = call("read_text_file", {{"path", (m_dir / "broken.txt").string()}});
    ASSERT_TRUE(broken) << "text that is not UTF-8 still arrives";
    // EF BF BD is U+FFFD in UTF-8, standing in for the single invalid byte.
    EXPECT_EQ(*broken, "ok\xEF\xBF\xBD" "end");

    auto bytes = call("read_file", {{"path", (m_dir / "image.bin").string()}});
    ASSERT_TRUE(bytes);
    // The four bytes 00 01 FE 7A: the first three encode to "AAH+", the last one to "eg==".
    EXPECT_EQ(*bytes, "AAH+eg==");

    auto info = call("stat", {{"path", (m_dir / "link.md").string()}});
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["isFile"], true);
    EXPECT_EQ((*info)["isSymlink"], true);
    // The size of the target, not of the link: 8 bytes for the first line of notes.md and 12 for
    // the second, newlines included.
    EXPECT_EQ((*info)["size"], 20);
    EXPECT_TRUE((*info)["mtime"].is_number_integer());

    auto listing = call("read_dir", {{"path", m_dir.string()}});
    ASSERT_TRUE(listing);
    std::map<std::string, Json> by_name;
    for (auto &entry : *listing)
        by_name[entry["name"]] = entry;
    // notes.md, broken.txt, image.bin, link.md and sub; the link inside sub is not listed because
    // read_dir does not descend.
    ASSERT_EQ(by_name.size(), 5u);
    EXPECT_EQ(by_name["sub"]["isDirectory"], true);
    EXPECT_EQ(by_name["link.md"]["isSymlink"], true);
    EXPECT_EQ(by_name["notes.md"]["isFile"], true);
}

TEST_F(FsTest, RefusalsAndFailuresNameTheProblem)
{
    struct Case {
        std::string command;
        Json args;
        std::string pattern;
        std::string message;
    };
    auto missing = (m_dir / "missing.txt").string();
    // The path "sub/../../x" normalizes to a neighbour of the test folder and so leaves the
    // pattern. "sub/outside" matches its pattern by name and is refused only because the link
    // leads to notes.md, one level up.
    const Case cases[] = {
        {"read_text_file", {{"path", missing}}, "**", "Could not read " + missing + ": No such file or directory"},
        {"read_text_file", {{"path", (m_dir / "sub").string()}}, "**", "Could not read " + (m_dir / "sub").string() + ": Is a directory"},
        {"read_dir", {{"path", missing}}, "**", "Could not list " + missing + ": No such file or directory"},
        {"read_text_file", {{"path", "notes.md"}}, "**", "The path must be absolute"},
        {"read_text_file", {{"path", "/etc/hostname"}}, m_dir.string() + "/**", "The path is outside the allowed folders"},
        {"read_text_file", {{"path", (m_dir / "sub/../../x").string()}}, m_dir.string() + "/**", "The path is outside the allowed folders"},
        {"read_text_file", {{"path", (m_dir / "sub" / "outside").string()}}, (m_dir / "sub").string() + "/**", "The path is outside the allowed folders"},
        {"stat", Json::object(), "**", "invalid args `path` for command `plugin:fs|stat`: expected a string"},
        {"write_file", {{"path", missing}, {"data", "not base64!"}}, "**",
         "invalid args `data` for command `plugin:fs|write_file`: expected base64 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto result = call(c.command, c.args, scopes(c.pattern));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
    // The data is decoded before the file is opened, so a refused write_file must not create it.
    EXPECT_FALSE(fs::exists(missing)) << "refused data leaves no file behind";
}

TEST_F(FsTest, WritesBytesFromBase64AndTextAsGiven)
{
    auto bytes = m_dir / "written.bin";
    ASSERT_TRUE(call("write_file", {{"path", bytes.string()}, {"data", "AAH+eg=="}}));
    std::ifstream binary(bytes, std::ios::binary);
    // The expected string needs its length as well, or it would end at the leading NUL.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(binary), {}), std::string("\x00\x01\xFEz", 4));

    auto text = m_dir / "written.txt";
    // The same data as above, but this command must store the eight characters themselves and not
    // decode them.
    ASSERT_TRUE(call("write_text_file", {{"path", text.string()}, {"data", "AAH+eg=="}}));
    std::ifstream plain(text, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plain), {}), "AAH+eg==");
}
