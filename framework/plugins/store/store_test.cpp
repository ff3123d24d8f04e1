/*
 * Tests the store from both sides: directly, as native code uses it, and through the plugin's page
 * commands. Each test gets its own data folder and its own plugin, then checks the values in
 * memory, the answers to the page and the files on disk. Several tests rewrite a file behind the
 * store's back, which shows whether a save really wrote or rightly did nothing. Those that depend
 * on automatic saves either wait for a condition or sleep well past the delay.
 */
#include "framework/plugins/store.hpp"

#include "file_store.hpp"
#include "test_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace store = framework::store;
using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;
using framework::plugin_testing::TestApp;

namespace {

// A fresh data folder per test run: open stores stay in memory for the life of the process.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int run = 0;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id separates parallel runs and the counter separates repeats of one test
        // within a process. HOME must be set, since a path cannot be built from a null pointer.
        m_dir = fs::path(std::getenv("HOME")) / "store-test" / std::to_string(::getpid()) /
                (std::string{info->name()} + "-" + std::to_string(run++));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_app.folders.data_dir = m_dir;
    }
    // Automatic saves of a finished test may still land; they stay inside the test's HOME.
    void TearDown() override
    {
        // With an error code, a removal that collides with a late save does not throw out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A file that cannot be opened reads as an empty string, so callers that parse the result need
    // the file to exist or must allow for a failed parse.
    static std::string read(const fs::path &file)
    {
        std::ifstream input(file);
        std::stringstream text;
        text << input.rdbuf();
        return text.str();
    }

    // The plugin is handed the bare command, while the invocation carries the full
    // "plugin:store|..." name that shows up in its error texts.
    framework::Result<Json> call(std::string_view command, Json args)
    {
        framework::Invocation invocation{"plugin:store|" + std::string{command}, std::move(args), "main", "main", {}};
        Answer answer;
        auto responder = answer.responder();
        EXPECT_TRUE(m_plugin->handle(m_app, command, invocation, responder)) << command;
        EXPECT_TRUE(spin_until([&] { return answer.ready(); }));
        return **answer.value;
    }

    // For commands that must succeed. A rejection marks the test as failed but returns null, so
    // the remaining steps still run.
    Json ok(std::string_view command, Json args)
    {
        auto result = call(command, std::move(args));
        EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error().message);
        return result ? *result : Json();
    }

    fs::path m_dir;
    TestApp m_app;
    // New for each test, so ids start at 1 again and nothing counts as loaded yet.
    std::unique_ptr<framework::Plugin> m_plugin = store::make_plugin();
};

}  // namespace

TEST_F(StoreTest, NamesNeverLeaveTheDataFolder)
{
    struct Case {
        std::string name;
        bool plain;  // kept as it is
    };
    const Case cases[] = {
        {"default.dat", true},
        {"fernwick.global.dat", true},
        {"velmor.python.dat", true},
        {"fernwick.workspace./home/u/p.x1y2.dat", false},
        {"fernwick.workspace.C:\\Users\\u.abc.dat", false},
        {"../x", false},
        {"..", false},
        {".", false},
        {"/etc/passwd", false},
        {"a/../../b", false},
        {".hidden", false},
        {"dir/", false},
        {std::string(300, 'a'), false},
        {"名前.dat", false},
    };
    std::set<fs::path> files;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto file = store::store_file(m_dir, c.name);
        EXPECT_EQ(file.parent_path(), m_dir);
        // Equal to its own normal form, the path holds no "." or ".." step that could lead
        // elsewhere.
        EXPECT_EQ(file.lexically_normal(), file);
        auto leaf = file.filename().string();
        EXPECT_FALSE(leaf.empty() || leaf == "." || leaf == ".." || leaf.front() == '.');
        // 255 bytes is the usual limit for one file name on Linux, so the name of 300 letters has
        // to come out shorter.
        EXPECT_LE(leaf.size(), 255u);
        // Works in both directions: a plain name must stay as it is, and any other must be
        // changed.
        EXPECT_EQ(c.plain, leaf == c.name);
        EXPECT_EQ(file, store::store_file(m_dir, c.name)) << "the same name maps to the same file";
        files.insert(file);
    }
    // A set drops duplicates, so the 14 names give 14 entries only if no two of them share a file.
    EXPECT_EQ(files.size(), std::size(cases)) << "different names map to different files";
    // Merely replacing each separator with an underscore would turn all three names into "a_b" and
    // let one store overwrite another.
    EXPECT_NE(store::store_file(m_dir, "a/b"), store::store_file(m_dir, "a_b"));
    EXPECT_NE(store::store_file(m_dir, "a/b"), store::store_file(m_dir, "a\\b"));
}

TEST_F(StoreTest, SavesAtomicallyAndPrivately)
{
    // The "nested" folder does not exist yet, so the save has to create it.
    auto file = m_dir / "nested" / "settings.dat";
    auto opened = store::open_at(file);
    EXPECT_EQ(opened->length(), 0u) << "a missing file opens empty";
    opened->set("language", "de");
    opened->set("zoom", Json{{"level", 1.2}});
    ASSERT_TRUE(opened->save());

    EXPECT_EQ(Json::parse(read(file)), (Json{{"language", "de"}, {"zoom", {{"level", 1.2}}}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves the permission bits alone: 0600 lets the owner read and write and gives
    // group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto &entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file) << "no temporary file is left behind";
}

TEST_F(StoreTest, AnAutomaticSaveDueAfterAnExplicitOneWritesNothing)
{
    auto file = m_dir / "auto.dat";
    auto opened = store::detail::open_file(file);
    // Set before the first change, because the delay in force at that moment decides when the
    // automatic save is due.
    opened->set_auto_save(std::chrono::milliseconds(50));
    opened->set("theme", "dark");
    ASSERT_TRUE(opened->save());
    // Written by someone else after the save: nothing the store holds is unsaved, so it stays.
    {
        std::ofstream out{file, std::ios::trunc};
        out << R"({"theme":"light"})";
    }
    // 300 ms is well past the 50 ms delay, so the automatic save has had its turn before the file
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Json::parse(read(file)), (Json{{"theme", "light"}}));

    // A change after that is saved on its own.
    opened->set("zoom", 2);
    // Waits up to about 10 seconds (1000 times 10 ms). Parsing in the middle of a save works
    // because a rename swaps in the whole new file, so no half-written text is seen.
    for (int i = 0; i < 1000 && !Json::parse(read(file)).contains("zoom"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The theme is "dark" again: a save writes everything the store holds in memory and does not
    // merge what others put in the file.
    EXPECT_EQ(Json::parse(read(file)), (Json{{"theme", "dark"}, {"zoom", 2}}));
}

TEST_F(StoreTest, UnreadableFilesOpenEmptyAndAreKeptAside)
{
    struct Case {
        std::string content;
    };
    // The first and last do not parse at all; the array and the string are valid JSON but not
    // objects, so they hold no store either.
    const Case cases[] = {{"{not json"}, {"[1, 2, 3]"}, {"\"text\""}, {""}};
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        auto file = m_dir / ("broken" + std::to_string(index++) + ".dat");
        std::ofstream(file) << c.content;

        auto opened = store::open_at(file);
        EXPECT_EQ(opened->length(), 0u);
        opened->set("key", 1);
        ASSERT_TRUE(opened->save());
        EXPECT_EQ(Json::parse(read(file)), (Json{{"key", 1}}));
        auto kept = file;
        // += appends to the name itself, giving "broken0.dat.unreadable", where / would add a
        // folder level.
        kept += ".unreadable";
        EXPECT_EQ(read(kept), c.content) << "what could not be read is not destroyed";
    }
}

// Each unreadable file is kept under a name of its own: a second broken file never destroys the
// copy of the first.
TEST_F(StoreTest, EveryUnreadableFileIsKeptUnderItsOwnName)
{
    auto file = m_dir / "twice.dat";
    const std::string contents[] = {"{first broken", "{second broken", "{third broken"};
    for (const auto &content : contents) {
        std::ofstream(file) << content;
        // Built directly and not through open_file, which shares one store per file within the
        // process; here each round has to read the broken file anew.
        store::detail::FileStore opened(file);  // as a later start of the app opens it
        opened.set("key", 1);
        ASSERT_TRUE(opened.save());
    }
    auto kept = [&](const std::string &suffix) {
        auto path = file;
        path += suffix;
        return read(path);
    };
    EXPECT_EQ(kept(".unreadable"), contents[0]);
    EXPECT_EQ(kept(".unreadable-2"), contents[1]);
    EXPECT_EQ(kept(".unreadable-3"), contents[2]);
    EXPECT_EQ(Json::parse(read(file)), (Json{{"key", 1}}));
}

TEST_F(StoreTest, SaveFailureIsReported)
{
    // A regular file stands where the store's folder should be, so the folder cannot be created
    // and the save has to fail.
    std::ofstream(m_dir / "not-a-folder") << "x";
    auto opened = store::open_at(m_dir / "not-a-folder" / "store.dat");
    opened->set("a", 1);
    auto saved = opened->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Could not save the store file");
}

TEST_F(StoreTest, ChangesAreSavedShortlyWithoutAnExplicitSave)
{
    auto opened = store::open(m_app, "auto.dat");
    opened->set("first", 1);
    opened->set("second", 2);
    auto file = m_dir / "auto.dat";
    // The file may be missing at first. With exceptions off, parsing the empty text gives a
    // discarded value that compares unequal, so the wait goes on until both changes are there.
    ASSERT_TRUE(spin_until([&] { return fs::exists(file) && Json::parse(read(file), nullptr, false) == Json{{"first", 1}, {"second", 2}}; }));
}

TEST_F(StoreTest, AQuitThatCannotWaitWritesTheChangesNotSavedYet)
{
    // Changes taken but not written yet: one store saves only when asked, one after an hour.
    auto rid = ok("load", {{"path", "asked.dat"}, {"options", {{"autoSave", false}}}});
    ok("set", {{"rid", rid}, {"key", "layout"}, {"value", {{"height", 240}}}});
    auto later = store::detail::open_file(m_dir / "later.dat");
    // An hour is far longer than the test runs, so only save_unsaved can write this change.
    later->set_auto_save(std::chrono::hours(1));
    later->set("scroll", 600);
    // Saved already, then written by someone else: nothing of it is unsaved, so it stays.
    auto saved = store::detail::open_file(m_dir / "saved.dat");
    saved->set_auto_save(std::nullopt);
    saved->set("theme", "dark");
    ASSERT_TRUE(saved->save());
    std::ofstream(m_dir / "saved.dat", std::ios::trunc) << R"({"theme":"light"})";
    // Proves that the changes exist in memory only; otherwise the checks below could pass on files
    // written earlier.
    ASSERT_FALSE(fs::exists(m_dir / "asked.dat"));
    ASSERT_FALSE(fs::exists(m_dir / "later.dat"));

    // The minute is only an upper limit: the call returns as soon as the stores are done.
    EXPECT_TRUE(store::save_unsaved(std::chrono::minutes(1)));
    EXPECT_EQ(Json::parse(read(m_dir / "asked.dat")), (Json{{"layout", {{"height", 240}}}}));
    EXPECT_EQ(Json::parse(read(m_dir / "later.dat")), (Json{{"scroll", 600}}));
    EXPECT_EQ(Json::parse(read(m_dir / "saved.dat")), (Json{{"theme", "light"}}));
}

TEST_F(StoreTest, PageCommandsWorkOnLoadedStores)
{
    // With automatic saves off, the file changes only at the explicit save and at exit, which the
    // reload and exit checks below rely on.
    auto rid = ok("load", {{"path", "fernwick.global.dat"}, {"options", {{"autoSave", false}}}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(ok("load", {{"path", "fernwick.global.dat"}}), rid) << "one resource per store file";
    EXPECT_EQ(ok("get_store", {{"path", "fernwick.global.dat"}}), rid);
    EXPECT_EQ(ok("get_store", {{"path", "never-loaded.dat"}}), Json(nullptr));

    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "language"}}), Json::array({nullptr, false}));
    ok("set", {{"rid", rid}, {"key", "language"}, {"value", "ja"}});
    ok("set", {{"rid", rid}, {"key", "layout"}, {"value", {{"sidebar", true}}}});
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "language"}}), Json::array({"ja", true}));
    EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "layout"}}), Json(true));
    EXPECT_EQ(ok("keys", {{"rid", rid}}), Json({"language", "layout"}));
    EXPECT_EQ(ok("values", {{"rid", rid}}), Json::array({"ja", {{"sidebar", true}}}));
    // Json::array keeps the outer list an array; plain braces around pairs that start with a
    // string would build an object instead.
    EXPECT_EQ(ok("entries", {{"rid", rid}}), Json::array({{"language", "ja"}, {"layout", {{"sidebar", true}}}}));
    EXPECT_EQ(ok("length", {{"rid", rid}}), Json(2));
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "layout"}}), Json(true));
    // The second delete finds nothing and answers false, which is not an error.
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "layout"}}), Json(false));
    ok("save", {{"rid", rid}});
    EXPECT_EQ(Json::parse(read(m_dir / "fernwick.global.dat")), (Json{{"language", "ja"}}));

    ok("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 1}});
    ok("reload", {{"rid", rid}});
    EXPECT_EQ(ok("keys", {{"rid", rid}}), Json({"language"})) << "reload reads the file again";

    ok("clear", {{"rid", rid}});
    EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0));
    // The cleared state has not been saved, so an empty object in the file can only come from this
    // call.
    m_plugin->on_exit(m_app);
    EXPECT_EQ(Json::parse(read(m_dir / "fernwick.global.dat")), Json::object()) << "changes are saved at exit";
}

TEST_F(StoreTest, ALoadAskedWithItsEntriesAnswersThemInTheSameCall)
{
    // Written before the load, because the store reads its file when it is first opened.
    std::ofstream(m_dir / "with-entries.dat") << R"({"language":"de","layout":{"sidebar":true}})";
    auto answer = ok("load", {{"path", "with-entries.dat"}, {"entries", true}});
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    auto rid = answer["rid"];
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(answer["entries"], Json::array({{"language", "de"}, {"layout", {{"sidebar", true}}}}));
    EXPECT_EQ(answer["entries"], ok("entries", {{"rid", rid}})) << "the same list as a read of the whole file";

    // Loaded again: the same store, with what the shell changed and has not saved yet.
    store::open(m_app, "with-entries.dat")->set("zoom", 2);
    auto again = ok("load", {{"path", "with-entries.dat"}, {"entries", true}});
    EXPECT_EQ(again["rid"], rid);
    EXPECT_EQ(again["entries"].size(), 3u);
    // "zoom" comes last both by insertion and by alphabet, so index 2 is right in either order.
    EXPECT_EQ(again["entries"][2], Json::array({"zoom", 2}));

    // Without the flag, or with anything but true, a load answers the id alone as before.
    EXPECT_EQ(ok("load", {{"path", "with-entries.dat"}}), rid);
    EXPECT_EQ(ok("load", {{"path", "with-entries.dat"}, {"entries", "yes"}}), rid);
    // A file that does not exist still loads, and its entries are an empty list, not null.
    EXPECT_EQ(ok("load", {{"path", "empty.dat"}, {"entries", true}})["entries"], Json::array());
}

TEST_F(StoreTest, PageCommandErrorsNameTheProblem)
{
    struct Case {
        std::string command;
        Json args;
        std::string message;
    };
    const Case cases[] = {
        {"load", Json::object(), "invalid args `path` for command `plugin:store|load`: A store needs a file name"},
        {"load", {{"path", ""}}, "invalid args `path` for command `plugin:store|load`: A store needs a file name"},
        {"get", {{"rid", 999999}, {"key", "a"}}, "The store is not loaded"},
        {"length", Json::object(), "The store is not loaded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
    // The store is looked up before the key is checked, so the missing key is reported only with a
    // valid id.
    auto rid = ok("load", {{"path", "x.dat"}});
    auto result = call("get", {{"rid", rid}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid args `key` for command `plugin:store|get`: expected a string");
}

TEST_F(StoreTest, ThePageAndTheShellShareOneStorePerFile)
{
    auto rid = ok("load", {{"path", "shared.dat"}});
    // Both sides turn the name into the same file in the data folder and so reach the same store;
    // the page sees the value from memory, without a save or reload.
    store::open(m_app, "shared.dat")->set("from-shell", true);
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "from-shell"}}), Json::array({true, true}));
}
