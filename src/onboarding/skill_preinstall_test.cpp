/*
 * Runs preinstall_skills against throwaway folders and judges it by what it leaves behind: the
 * returned count or error text, the listing of the skill folder and, for archives with links or
 * escaping paths, a folder outside it. A test builds a Fixture, puts an archive or a JSON list
 * into its resource folder, calls run() and then inspects the disk. The table tests make a new
 * Fixture for each case, so no files carry over from one case to the next. Expected listings have
 * to be in the sorted order that tree() produces.
 */
#include "onboarding/skill_preinstall.hpp"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "onboarding/test_support.hpp"

namespace velmor::onboarding {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::EntryKind;
using testing::read_text;
using testing::TempFolder;
using testing::tree;
using testing::write_tar_gz;
using testing::write_text;

// The paths are built from `root` by member initialisers, which run in declaration order, so
// `root` has to stay the first member. It is then also destroyed last, after everything that
// refers to its folder.
struct Fixture {
    TempFolder root;
    fs::path home = root.path() / "home";
    fs::path resources = root.path() / "resources";
    fs::path skills = home / ".config" / "velmor" / "skill";
    fs::path outside = root.path() / "outside";
    std::ostringstream log;

    // The skill folder is deliberately not created: apart from the test that plants links,
    // preinstall_skills has to make it itself.
    Fixture()
    {
        fs::create_directories(home);
        fs::create_directories(resources);
        // A marker next to the home folder. Its name and text are checked later to show that
        // nothing was written through a link.
        write_text(outside / "keep.txt", "outside");
    }
    framework::Result<std::uint32_t> run() { return preinstall_skills(home, resources, log); }
};

// `count` is the number of different first path components written, not of files: a/SKILL.md,
// a/scripts/run.py and b/SKILL.md are three files but give 2. `files` must be sorted the way
// tree() sorts, by bytes, so ".DS_Store" comes before "a/".
struct ArchiveCase {
    const char *what;
    std::vector<ArchiveEntry> entries;
    std::uint32_t count;
    std::vector<std::string> files;  // the skill folder afterwards
};

TEST(SkillPreinstall, UnpacksTheArchiveInsideTheSkillFolder)
{
    // Two cases depend on entry order. In the encrypted one, a/SKILL.md comes first and is removed
    // once a/Skill.ENC arrives, while b/SKILL.md comes after b/SKILL.enc and both stay. In the
    // link one, "evil" points four levels up, from home/.config/velmor/skill to the root and then
    // into "outside", exactly the folder holding the marker. As the link is not written,
    // evil/planted.txt lands in an ordinary new folder and counts as a skill, which with "a" makes
    // 2.
    const ArchiveCase cases[] = {
        {"skills with scripts; folders made without their own entries",
         {{"./a/SKILL.md", EntryKind::File, "---\nname: a\n---\n"}, {"./a/scripts/run.py", EntryKind::File, "print(1)\n"},
          {"./b/SKILL.md", EntryKind::File, "b"}},
         2,
         {"a/", "a/SKILL.md", "a/scripts/", "a/scripts/run.py", "b/", "b/SKILL.md"}},
        {"folders alone count nothing", {{"./", EntryKind::Folder}, {"./a/", EntryKind::Folder}, {"./a/x/", EntryKind::Folder}}, 0,
         {"a/", "a/x/"}},
        {"the encrypted text replaces a plain SKILL.md met before it, in any letter case",
         {{"./a/SKILL.md", EntryKind::File, "plain"}, {"./a/Skill.ENC", EntryKind::File, "sealed"},
          {"./b/SKILL.enc", EntryKind::File, "sealed"}, {"./b/SKILL.md", EntryKind::File, "after"}},
         2,
         {"a/", "a/Skill.ENC", "b/", "b/SKILL.enc", "b/SKILL.md"}},
        {"a top-level file counts as a skill; ./././ prefixes go",
         {{"./notes.txt", EntryKind::File, "n"}, {"./././c/SKILL.md", EntryKind::File, "c"}}, 2,
         {"c/", "c/SKILL.md", "notes.txt"}},
        {"macOS and Python leftovers are skipped, a bare .DS_Store is not",
         {{"./.DS_Store", EntryKind::File, "x"}, {"./a/.DS_Store", EntryKind::File, "x"},
          {"./a/__pycache__/m.pyc", EntryKind::File, "x"}, {"./a/SKILL.md", EntryKind::File, "a"},
          {".DS_Store", EntryKind::File, "x"}},
         2,
         {".DS_Store", "a/", "a/SKILL.md"}},
        {"paths that leave the folder write nothing",
         {{"../escape.txt", EntryKind::File, "x"}, {"./a/../../escape.txt", EntryKind::File, "x"},
          {"/etc/escape.txt", EntryKind::File, "x"}, {"./a/SKILL.md", EntryKind::File, "a"}},
         1,
         {"a/", "a/SKILL.md"}},
        {"links are not written, and a file behind a link entry does not go through it",
         {{"./evil", EntryKind::Symlink, "../../../../outside"}, {"./evil/planted.txt", EntryKind::File, "x"},
          {"./a/SKILL.md", EntryKind::File, "a"}, {"./a/copy.md", EntryKind::Hardlink, "./a/SKILL.md"}},
         2,
         {"a/", "a/SKILL.md", "evil/", "evil/planted.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        write_tar_gz(f.resources / "preinstall-skills.tar.gz", c.entries);
        auto count = f.run();
        // Stops the whole test, not just this case, because the dereference below needs a value.
        ASSERT_TRUE(count) << count.error().message;
        EXPECT_EQ(*count, c.count);
        // Compares the complete listing, so a stray extra file fails the case just as a missing
        // one does.
        EXPECT_EQ(tree(f.skills), c.files);
        // A file planted through the "evil" link would show up here as a second name.
        EXPECT_EQ(tree(f.outside), (std::vector<std::string>{"keep.txt"}));
        EXPECT_FALSE(fs::exists(f.home / ".config" / "escape.txt"));
        EXPECT_FALSE(fs::exists(f.root.path() / "escape.txt"));
        // The summary line has to carry the same number as the result, also when it is 0. It is
        // searched for, so other progress lines may surround it.
        EXPECT_NE(f.log.str().find("✅ Preinstalled " + std::to_string(c.count) + " skills from tar.gz (with scripts)\n"),
                  std::string::npos);
    }
}

TEST(SkillPreinstall, NeverWritesThroughALinkInTheSkillFolder)
{
    Fixture f;
    // Here the links are on disk before the run, unlike the table above, where they arrive as
    // archive entries. One replaces a skill's folder, the other a top-level file, and both lead to
    // the same marker file.
    fs::create_directories(f.skills);
    fs::create_directory_symlink(f.outside, f.skills / "a");
    fs::create_symlink(f.outside / "keep.txt", f.skills / "top.txt");
    write_tar_gz(f.resources / "preinstall-skills.tar.gz",
                 {{"./a/keep.txt", EntryKind::File, "overwritten"}, {"./top.txt", EntryKind::File, "overwritten"},
                  {"./b/SKILL.md", EntryKind::File, "b"}});
    auto count = f.run();
    ASSERT_TRUE(count);
    // Only "b" counts. The two entries that meet a link are passed over without turning the run
    // into an error.
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(read_text(f.outside / "keep.txt"), "outside");
}

TEST(SkillPreinstall, RewritesShippedFilesAndKeepsTheUsersOwn)
{
    Fixture f;
    write_tar_gz(f.resources / "preinstall-skills.tar.gz", {{"./a/SKILL.md", EntryKind::File, "shipped"}});
    ASSERT_TRUE(f.run());
    // One shipped file is changed and one unknown file is added, so the second run has to tell the
    // two apart: it restores the first and leaves the second alone.
    write_text(f.skills / "a" / "SKILL.md", "edited");
    write_text(f.skills / "a" / "mine.md", "added");
    auto again = f.run();
    ASSERT_TRUE(again);
    // A skill that was already there counts again, so the number tells what this run wrote, not
    // what is new.
    EXPECT_EQ(*again, 1u);
    EXPECT_EQ(read_text(f.skills / "a" / "SKILL.md"), "shipped");
    EXPECT_EQ(read_text(f.skills / "a" / "mine.md"), "added");
}

TEST(SkillPreinstall, DamagedArchivesAreErrors)
{
    // `make` gets the path where the archive is expected and may write any bytes there; `files` is
    // what must remain after the failure.
    struct Case {
        const char *what;
        std::function<void(const fs::path &archive)> make;
        std::string error;
        std::vector<std::string> files;
    };
    // Captured by reference in the last case, so it has to be declared before the table. Its size
    // matters too: half of the compressed bytes must end after the first skill and before big.bin
    // is complete. Changing the entries or their sizes can move that cut.
    const std::string big(256 * 1024, 'x');
    const Case cases[] = {
        {"not gzip at all", [](const fs::path &archive) { write_text(archive, "plain text, no archive\n"); },
         "Failed to read tar entries: Unrecognized archive format", {}},
        {"gzip of something that is no tar",
         [](const fs::path &archive) {
             write_tar_gz(archive, {{"./a/SKILL.md", EntryKind::File, "a"}});
             auto bytes = read_text(archive);
             // The fixed gzip header is 10 bytes long, so starting at 20 leaves it intact and the
             // file is still taken for gzip. The XOR value is not zero, so every later byte
             // changes and decompression fails.
             for (std::size_t i = 20; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             write_text(archive, bytes);
         },
         "Failed to read tar entries: gzip decompression failed", {}},
        {"cut short inside the second skill: the first stays written",
         [&](const fs::path &archive) {
             write_tar_gz(archive, {{"./a/SKILL.md", EntryKind::File, "a"}, {"./b/big.bin", EntryKind::File, big},
                                    {"./c/SKILL.md", EntryKind::File, "c"}});
             auto bytes = read_text(archive);
             write_text(archive, bytes.substr(0, bytes.size() / 2));
         },
         "Failed to read tar entries: truncated gzip input", {"a/", "a/SKILL.md"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.make(f.resources / "preinstall-skills.tar.gz");
        auto count = f.run();
        // The error may only be read when there is no value, hence the assertion before the next
        // line.
        ASSERT_FALSE(count);
        EXPECT_EQ(count.error().message, c.error);
        // An empty list fits both a skill folder that was never made and one that is empty, since
        // tree() answers the same for both.
        EXPECT_EQ(tree(f.skills), c.files);
    }
}

TEST(SkillPreinstall, FallsBackToTheJsonList)
{
    struct Case {
        const char *what;
        std::string json;  // empty: no list at all
        // Holds either the count or the error. For errors only the message is compared below, not
        // the code.
        framework::Result<std::uint32_t> expected;
        std::vector<std::string> files;
    };
    // Of the nine elements in the second case only "a" and "b" are written, giving 2. A missing
    // description is accepted, whereas missing or empty content, an empty or non-string name, and
    // a name that leads out of the folder drop that element without failing the rest.
    const Case cases[] = {
        {"no archive and no list", "", 0u, {}},
        {"records written as SKILL.md; bad ones skipped",
         R"([{"name":"a","description":"A","content":"Do a."},
             {"name":"b","content":"no description"},
             {"name":"c","description":"no content"},
             {"name":"","content":"x"},
             {"name":7,"content":"x"},
             "not an object",
             {"name":"../up","content":"x"},
             {"name":"/abs","content":"x"},
             {"name":"d","content":""}])",
         2u,
         {"a/", "a/SKILL.md", "b/", "b/SKILL.md"}},
        {"not an array", R"({"name":"a"})",
         framework::Error{framework::ErrorCode::Io, "Failed to parse skills JSON: expected a JSON array of skills"}, {}},
        {"not JSON", "[{",
         framework::Error{framework::ErrorCode::Io, "Failed to parse skills JSON: the file does not hold valid JSON"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (!c.json.empty())
            write_text(f.resources / "preinstall-skills.json", c.json);
        auto count = f.run();
        // Makes sure both sides are of the same kind, so the branches below can read the value or
        // the error of each.
        ASSERT_EQ(count.has_value(), c.expected.has_value());
        if (count)
            EXPECT_EQ(*count, *c.expected);
        else
            EXPECT_EQ(count.error().message, c.expected.error().message);
        EXPECT_EQ(tree(f.skills), c.files);
    }
    Fixture f;
    write_text(f.resources / "preinstall-skills.json", R"([{"name":"a","description":"A","content":"Do a."},{"name":"b","content":"B"}])");
    ASSERT_TRUE(f.run());
    // The content follows the front matter after one blank line, and no newline is added at its
    // end. For "b" the description key stays, with nothing after its blank.
    EXPECT_EQ(read_text(f.skills / "a" / "SKILL.md"), "---\nname: a\ndescription: A\n---\n\nDo a.");
    EXPECT_EQ(read_text(f.skills / "b" / "SKILL.md"), "---\nname: b\ndescription: \n---\n\nB");
}

}  // namespace
}  // namespace velmor::onboarding
