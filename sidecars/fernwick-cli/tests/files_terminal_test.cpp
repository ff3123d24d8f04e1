// Files stay inside the project folder; terminals echo over their WebSocket; the watcher reports changes.
#include "engine/event_bus.hpp"
#include "engine/pty_manager.hpp"
#include "engine/pty_piece.hpp"
#include "scripted_engine.hpp"
#include "server/websocket_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

std::string encode(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

class FilesAndTerminals : public ::testing::Test, protected ProjectEngine {
protected:
    void SetUp() override
    {
        std::ofstream{home.path() / "secret.txt"} << "outside";
        fs::create_symlink(home.path() / "secret.txt", project / "escape-link");
        fs::create_symlink(home.path(), project / "escape-dir");
        fs::create_symlink(project / "README.md", project / "inside-link");
        fs::create_directories(project / "文档");
        std::ofstream{project / "文档" / "说明.txt"} << "你好";
        ASSERT_TRUE(start());
    }
};

TEST_F(FilesAndTerminals, PathsAreConfinedToTheProject)
{
    struct Case {
        const char *name;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"plain file", "README.md", 200},
        {"nested file", "src/main.txt", 200},
        {"dot segments that stay inside", "src/../README.md", 200},
        {"symbolic link that stays inside", "inside-link", 200},
        {"non-ASCII names", "文档/说明.txt", 200},
        {"parent folder", "../secret.txt", 403},
        {"deep parent folder", "src/../../secret.txt", 403},
        {"absolute path outside", "/etc/passwd", 403},
        {"absolute path inside", project.string() + "/README.md", 200},
        {"symbolic link to a file outside", "escape-link", 403},
        {"through a symbolic link to a folder outside", "escape-dir/secret.txt", 403},
        {"missing file", "nothing-here.txt", 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *route : {"/file/content?path=", "/file/raw?path="}) {
            auto response = client->get(route + encode(c.path));
            EXPECT_EQ(response.status, c.status) << route << " " << response.body;
            if (c.status == 403) {
                EXPECT_EQ(response.json()["name"], "PathOutsideProjectError");
            }
        }
    }
    EXPECT_EQ(client->get("/file?path=" + encode("../")).status, 403);
    EXPECT_EQ(client->get("/file?path=escape-dir").status, 403);
    auto content = client->get("/file/content?path=" + encode("文档/说明.txt")).json();
    EXPECT_EQ(content["content"], "你好");

    // A folder named in the header URI-encoded, as the client sends non-ASCII folders.
    HttpClient encoded{"127.0.0.1", engine->port()};
    encoded.set_header("x-fernwick-directory", encode((project / "文档").string()));
    auto listing = encoded.get("/file?path=").json();
    ASSERT_TRUE(listing.is_array());
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["name"], "说明.txt");
}

TEST_F(FilesAndTerminals, ListingMarksIgnoredEntriesOfALargeFolder)
{
    // More entries than one command line should carry: every one of them is checked.
    const auto folder = project / "many";
    fs::create_directories(folder / "kept-folder");
    std::ofstream{project / ".gitignore"} << "*.log\n";
    for (int i = 0; i < 1200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.%s", i, i % 2 ? "log" : "txt");
        std::ofstream{folder / name} << i;
    }
    auto listing = client->get("/file?path=many").json();
    ASSERT_TRUE(listing.is_array());
    ASSERT_EQ(listing.size(), 1201u);
    EXPECT_EQ(listing[0]["name"], "kept-folder");  // folders first
    EXPECT_EQ(listing[0]["type"], "directory");
    EXPECT_EQ(listing[0]["ignored"], false);
    int ignored = 0;
    for (const auto &entry : listing) {
        const std::string name = entry["name"];
        if (entry["type"] == "directory")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(entry["path"], "many/" + name);
        const bool log = name.size() > 4 && name.substr(name.size() - 4) == ".log";
        EXPECT_EQ(entry["ignored"], log);
        ignored += log;
    }
    EXPECT_EQ(ignored, 600);
}

// Moves a file's or folder's modification time a minute back, out of the window in which the engine
// does not trust a stamp (a change in the same clock tick as a listing would go unseen).
void settle(const std::vector<fs::path> &paths)
{
    for (const auto &path : paths)
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

bool lists(const HttpResponse &response, const std::string &name, bool ignored)
{
    for (const auto &entry : response.json())
        if (entry["name"] == name)
            return entry["ignored"] == ignored;
    return false;
}

TEST_F(FilesAndTerminals, ListingIsAnsweredNotModifiedUntilTheFolderOrItsIgnoreRulesChange)
{
    const auto src = project / "src";
    settle({src, project / ".git" / "config", project / ".git" / "info" / "exclude"});
    auto first = client->get("/file?path=src");
    ASSERT_EQ(first.status, 200);
    ASSERT_FALSE(first.headers["etag"].empty());
    EXPECT_EQ(first.headers["access-control-expose-headers"], "ETag");
    std::string tag = first.headers["etag"];
    const auto ask = [&] { return client->request("GET", "/file?path=src", {}, {{"If-None-Match", tag}}); };

    struct Step {
        const char *name;
        std::function<void()> change;
        int status;
        std::function<bool(const HttpResponse &)> check;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 304, [](const HttpResponse &r) { return r.body.empty(); }},
        {"a file's content changed",
         [&] {
             std::ofstream{src / "main.txt", std::ios::app} << "four\n";
         },
         304, nullptr},
        {"a file was added",
         [&] {
             std::ofstream{src / "added.txt"} << "new";
             std::ofstream{src / ".gitignore"};
             settle({src, src / ".gitignore"});
         },
         200, [](const HttpResponse &r) { return lists(r, "added.txt", false); }},
        {"the project's ignore rules changed",
         [&] {
             std::ofstream{project / ".gitignore"} << "added.txt\n";
             settle({project / ".gitignore"});
         },
         200, [](const HttpResponse &r) { return lists(r, "added.txt", true); }},
        {"the folder's own ignore file was edited in place",
         [&] {
             std::ofstream{src / ".gitignore"} << "!added.txt\n";
             settle({src / ".gitignore"});
         },
         200, [](const HttpResponse &r) { return lists(r, "added.txt", false); }},
        {"nothing changed since", [] {}, 304, nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        auto answer = ask();
        ASSERT_EQ(answer.status, step.status) << answer.body;
        if (step.check) {
            EXPECT_TRUE(step.check(answer)) << answer.body;
        }
        EXPECT_FALSE(answer.headers["etag"].empty());
        if (step.status == 200) {
            EXPECT_NE(answer.headers["etag"], tag);
        }
        tag = answer.headers["etag"];
    }

    // A folder changed within the last second may change again in the same clock tick: it is
    // listed in full, without a tag, until it has settled.
    std::ofstream{src / "fresh.txt"} << "x";
    auto fresh = ask();
    EXPECT_EQ(fresh.status, 200);
    EXPECT_TRUE(lists(fresh, "fresh.txt", false));
    EXPECT_EQ(fresh.headers.count("etag"), 0u);
    EXPECT_EQ(ask().status, 200);
}

TEST_F(FilesAndTerminals, StatusListsChangedFilesAgainstGit)
{
    std::ofstream{project / "src" / "main.txt", std::ios::app} << "four\n";
    std::ofstream{project / "new.txt"} << "a\nb\n";
    auto status = client->get("/file/status").json();
    ASSERT_TRUE(status.is_array());
    std::map<std::string, nlohmann::json> by_path;
    for (const auto &entry : status)
        by_path[entry["path"]] = entry;
    EXPECT_EQ(by_path["src/main.txt"]["status"], "modified");
    EXPECT_EQ(by_path["src/main.txt"]["added"], 1);
    EXPECT_EQ(by_path["new.txt"]["status"], "added");
    EXPECT_EQ(by_path["new.txt"]["added"], 2);
    EXPECT_EQ(by_path.count("README.md"), 0u);  // unchanged files are not listed
}

TEST_F(FilesAndTerminals, WatcherReportsFileChanges)
{
    EventReader events{*client, "/global/event"};
    ASSERT_EQ(client->get("/file?path=").status, 200);  // starts the folder's watcher
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream{project / "src" / "watched.txt"} << "hello";
    bool added = false;
    for (int i = 0; i < 10 && !added; ++i) {
        auto item = events.next_of("file.watcher.updated", std::chrono::seconds(60));
        ASSERT_TRUE(item);
        const auto &props = (*item)["payload"]["properties"];
        added = props["file"] == (project / "src" / "watched.txt").string();
        EXPECT_EQ((*item)["directory"], project.string());
    }
    EXPECT_TRUE(added);
}

TEST_F(FilesAndTerminals, TerminalEchoesOverItsWebSocketAndReportsItsExit)
{
    auto created = client->post("/pty", {{"command", "/bin/sh"}, {"title", "Terminal 1"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["id"];
    EXPECT_EQ(created.json()["cwd"], project.string());
    EventReader events{*client, "/global/event"};
    {
        WebSocketClient socket{*client, "/pty/" + id + "/connect?directory=" + encode(project.string())};
        ASSERT_TRUE(socket.connected());
        socket.send("echo echo-$((40+2))\n");
        std::string seen;
        EXPECT_TRUE(socket.read_until("echo-42", std::chrono::seconds(60), &seen)) << seen;
        // Input is written as typed, so non-ASCII text comes back whole.
        WebSocketClient second{*client, "/pty/" + id + "/connect"};
        ASSERT_TRUE(second.connected());
        second.send("printf 'ok-%s\\n' 你好\n");
        EXPECT_TRUE(second.read_until("ok-你好", std::chrono::seconds(60), &seen)) << seen;
        EXPECT_EQ(client->request("PUT", "/pty/" + id, R"({"size":{"rows":40,"cols":120}})").status, 200);
        socket.send("stty size\n");
        EXPECT_TRUE(socket.read_until("40 120", std::chrono::seconds(60), &seen)) << seen;
        socket.send("exit 3\n");
        auto exited = events.next_of("pty.exited", std::chrono::seconds(60));
        ASSERT_TRUE(exited);
        EXPECT_EQ((*exited)["payload"]["properties"]["id"], id);
        EXPECT_EQ((*exited)["payload"]["properties"]["exitCode"], 3);
    }
    EXPECT_EQ(client->request("DELETE", "/pty/" + id).status, 200);
    EXPECT_EQ(client->get("/pty/" + id).status, 404);
    WebSocketClient gone{*client, "/pty/" + id + "/connect"};
    EXPECT_FALSE(gone.connected());
}

// What `seq 1 count` shows on a terminal.
std::string seq_output(int count)
{
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += std::to_string(i) + "\r\n";
    return out;
}

// What a terminal showed between the lines `START-1` and `END-2` (printed by
// `echo START-$((0+1)); ...; echo END-$((1+1))`, whose echo holds neither); all of it when they are
// not there.
std::string between_marks(const std::string &seen)
{
    const std::string start = "START-1\r\n";
    const auto from = seen.find(start);
    const auto to = seen.rfind("END-2\r\n");
    if (from == std::string::npos || to == std::string::npos || to < from + start.size())
        return seen;
    return seen.substr(from + start.size(), to - from - start.size());
}

std::string tail(const std::string &text)
{
    return text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

// Where two texts first differ, with some of each from there, or nothing when they are equal.
std::string first_difference(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return {};
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const auto from = at > 40 ? at - 40 : 0;
    return "differs at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + " (expected " +
           std::to_string(expected.size()) + "): \"" + actual.substr(from, 120) + "\" instead of \"" +
           expected.substr(from, 120) + "\"";
}

TEST_F(FilesAndTerminals, ClientThatFallsBehindHoldsTheProgramBackAndLosesNothing)
{
    auto created = client->post("/pty", {{"command", "/bin/sh"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["id"];
    WebSocketClient socket{*client, "/pty/" + id + "/connect"};
    ASSERT_TRUE(socket.connected());
    // About 16 MB of output, more than the connection holds, while the client reads nothing for
    // longer than a client may stay behind when others are waiting (a page busy for seconds). It is
    // the only client: the program waits for it, as on a real terminal.
    socket.send("echo START-$((0+1)); seq 1 2000000; echo END-$((1+1))\n");
    std::this_thread::sleep_for(fernwick::PtyManager::max_client_stall + std::chrono::seconds(4));
    std::string seen;
    ASSERT_TRUE(socket.read_until("END-2\r\n", std::chrono::seconds(120), &seen)) << tail(seen);
    // Every line once, in order.
    EXPECT_EQ(first_difference(between_marks(seen), seq_output(2000000)), "");
    // The terminal still takes input.
    socket.send("echo AFTER-$((2+3))\n");
    EXPECT_TRUE(socket.read_until("AFTER-5", std::chrono::seconds(60), &seen)) << seen;
}

TEST_F(FilesAndTerminals, ClientThatGoesAwayWhileBehindNoLongerHoldsTheProgram)
{
    struct Case {
        const char *name;
        bool with_close_frame;
    };
    for (const auto &c : {Case{"connection shut", false}, Case{"WebSocket closed", true}}) {
        SCOPED_TRACE(c.name);
        auto created = client->post("/pty", {{"command", "/bin/sh"}});
        ASSERT_EQ(created.status, 200) << created.body;
        const std::string id = created.json()["id"];
        {
            WebSocketClient leaving{*client, "/pty/" + id + "/connect"};
            ASSERT_TRUE(leaving.connected());
            leaving.send("seq 1 2000000; echo END-$((1+1))\n");
            // It reads nothing, so the program is held; then it goes.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (!c.with_close_frame)
                leaving.vanish();
        }
        // A client that comes later sees the program finish.
        WebSocketClient later{*client, "/pty/" + id + "/connect"};
        ASSERT_TRUE(later.connected());
        std::string seen;
        EXPECT_TRUE(later.read_until("END-2\r\n", std::chrono::seconds(120), &seen)) << tail(seen);
        EXPECT_EQ(client->request("DELETE", "/pty/" + id).status, 200);
    }
}

TEST_F(FilesAndTerminals, ClientThatStopsReadingIsDroppedAsAFailureAndTheOthersGetEverything)
{
    auto created = client->post("/pty", {{"command", "/bin/sh"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["id"];
    WebSocketClient stalled{*client, "/pty/" + id + "/connect"};
    WebSocketClient reader{*client, "/pty/" + id + "/connect"};
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(reader.connected());
    // Far more output than the stalled client's connection holds; it reads nothing until the end.
    reader.send("echo START-$((0+1)); seq 1 2000000; echo END-$((1+1))\n");
    std::string seen;
    ASSERT_TRUE(reader.read_until("END-2\r\n", std::chrono::seconds(180), &seen)) << tail(seen);
    EXPECT_EQ(first_difference(between_marks(seen), seq_output(2000000)), "");
    // The stalled client missed output: its connection ends as a failure, not as a normal end (which
    // a page takes for the program's exit), so its page does not keep a terminal that is dead.
    EXPECT_FALSE(stalled.read_until("END-2\r\n", std::chrono::seconds(120), &seen));
    EXPECT_EQ(stalled.close_code(), 1013);
    // The reader still types into the program.
    reader.send("echo AFTER-$((2+3))\n");
    EXPECT_TRUE(reader.read_until("AFTER-5", std::chrono::seconds(60), &seen)) << seen;
}

TEST_F(FilesAndTerminals, ExitedTerminalRefusesConnectionsBeforeTheUpgrade)
{
    auto created = client->post("/pty", {{"command", "/bin/sh"}, {"args", {"-c", "exit 0"}}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["id"];
    EventReader events{*client, "/global/event"};
    bool exited = client->get("/pty/" + id).json().value("status", "") == "exited";
    while (!exited) {
        auto event = events.next_of("pty.exited", std::chrono::seconds(60));
        ASSERT_TRUE(event);
        exited = (*event)["payload"]["properties"]["id"] == id;
    }
    // A client learns at once that the terminal cannot be used (and replaces it), rather than
    // getting a socket that closes normally.
    const auto answer = client->request("GET", "/pty/" + id + "/connect", {},
                                        {{"Connection", "Upgrade"},
                                         {"Upgrade", "websocket"},
                                         {"Sec-WebSocket-Version", "13"},
                                         {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(answer.status, 410) << answer.body;
    EXPECT_EQ(answer.json()["name"], "PtyExitedError");
    WebSocketClient socket{*client, "/pty/" + id + "/connect"};
    EXPECT_FALSE(socket.connected());
}

TEST_F(FilesAndTerminals, TerminalFolderMustBeInsideTheProject)
{
    EXPECT_EQ(client->post("/pty", {{"cwd", "../"}}).status, 403);
    EXPECT_EQ(client->post("/pty", {{"cwd", "src"}}).status, 200);
}

// The pieces of output a terminal hands to one client, in order.
class Pieces {
public:
    void add(std::string piece)
    {
        std::lock_guard lock{m_mutex};
        m_all += piece;
        m_pieces.push_back(std::move(piece));
        m_changed.notify_all();
    }
    bool wait_for(const std::string &needle, std::chrono::seconds timeout)
    {
        std::unique_lock lock{m_mutex};
        return m_changed.wait_for(lock, timeout, [&] { return m_all.find(needle) != std::string::npos; });
    }
    bool has(const std::string &needle)
    {
        std::lock_guard lock{m_mutex};
        return m_all.find(needle) != std::string::npos;
    }
    std::vector<std::string> list()
    {
        std::lock_guard lock{m_mutex};
        return m_pieces;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_all;
    std::vector<std::string> m_pieces;
};

TEST(TerminalOutput, SmallOutputGoesOutAtOnceAndOutputThatPiledUpGoesOutInLargePieces)
{
    TempHome home;
    const auto project = make_project(home);
    const auto marker = home.path() / "printed";
    // The terminal's reader thread may outlive the test's scope by a moment after the removal, so
    // what it uses is never freed.
    static auto *bus = new fernwick::EventBus;
    static auto *ptys = new fernwick::PtyManager{*bus};
    // The program waits for a line, says it is ready, waits for another, prints 9 KB at once (less
    // than a terminal holds, so the program need not wait for a reader; the terminal keeps it while
    // the client is behind), leaves a mark when it is done and waits again. Linux holds about 12 KB
    // in a terminal nobody reads: the line discipline's 4 KB and the 8 KB its buffer is limited to.
    // Echo is off, so nothing but the program's own output reaches the client.
    const std::string script =
        "stty -echo; read line; printf ready; read line; head -c 9000 /dev/zero | tr '\\0' x; : > '" + marker.string() +
        "'; read line; printf end";
    auto created = ptys->create(project.string(), {{"command", "/bin/sh"}, {"args", {"-c", script}}});
    ASSERT_TRUE(created) << created.error().message;
    const std::string id = (*created)["id"];
    auto pieces = std::make_shared<Pieces>();
    auto behind = std::make_shared<std::atomic<bool>>(false);
    auto armed = std::make_shared<std::atomic<bool>>(true);
    // The client falls behind the moment it gets "ready": the reader hands out a piece before it asks
    // how far behind its clients are, so it stops right there, before the program prints anything else.
    auto attached = ptys->attach(
        id,
        [pieces, behind, armed](std::string piece) {
            pieces->add(std::move(piece));
            if (*armed && pieces->has("ready")) {
                *armed = false;
                *behind = true;
            }
        },
        [](fernwick::PtyManager::Ending) {}, std::nullopt,
        [behind]() -> std::size_t { return *behind ? fernwick::PtyManager::max_client_backlog + 1 : 0; });
    ASSERT_TRUE(attached);

    // A few bytes and nothing after them: they are not held back waiting for more.
    ptys->write(id, "\n");
    EXPECT_TRUE(pieces->wait_for("ready", std::chrono::seconds(60)));
    ptys->write(id, "\n");
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));
    const auto before = pieces->list().size();
    *behind = false;
    EXPECT_TRUE(pieces->wait_for(std::string(9000, 'x'), std::chrono::seconds(60)));
    ptys->write(id, "\n");
    EXPECT_TRUE(pieces->wait_for("end", std::chrono::seconds(60)));

    const auto all = pieces->list();
    std::size_t largest = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_LE(all[i].size(), fernwick::PtyManager::max_piece_bytes);
        largest = std::max(largest, all[i].size());
    }
    // The terminal hands out what it keeps at most 4 KB per read, so a larger piece is several reads
    // joined. How many join depends on when the kernel moves the rest into the line discipline, which
    // a loaded machine delays past the gathering time; the pipe case above checks the limits exactly.
    EXPECT_GT(largest, 4u * 1024) << all.size() - before << " pieces";
    ptys->detach(id, *attached);
    EXPECT_TRUE(ptys->remove(id));
}

// How the terminal's output is cut into pieces, over a pipe that the test fills.
TEST(TerminalOutput, PiecesTakeWhatIsWaitingUpToTheirLimit)
{
    using fernwick::PtyManager;
    struct Case {
        const char *name;
        std::size_t waiting;
        bool close_writer;
        bool wake;
        bool result;
        std::size_t piece;
    };
    const Case cases[] = {
        {"a few bytes go out at once, nothing more being on its way", 10, false, false, true, 10},
        {"a full pipe is one piece, not one per chunk", PtyManager::max_piece_bytes, false, false, true,
         PtyManager::max_piece_bytes},
        {"a large piece waits a moment for more, then goes as it is", 3000, false, false, true, 3000},
        {"what is waiting at the end of the output", 3000, true, false, true, 3000},
        {"the end of the output", 0, true, false, true, 0},
        {"removing the terminal", 0, false, true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int data[2], wake[2];
        ASSERT_EQ(::pipe(data), 0);
        ASSERT_EQ(::pipe(wake), 0);
        std::string waiting;
        for (std::size_t i = 0; i < c.waiting; ++i)
            waiting += static_cast<char>('a' + i % 26);
        ASSERT_EQ(::write(data[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
        if (c.close_writer)
            ::close(data[1]);
        if (c.wake) {
            ASSERT_EQ(::write(wake[1], "x", 1), 1);
        }
        std::vector<char> buffer(PtyManager::max_piece_bytes);
        std::size_t size = 99;
        EXPECT_EQ(fernwick::read_pty_piece(data[0], wake[0], buffer, size), c.result);
        EXPECT_EQ(size, c.piece);
        if (c.result) {
            EXPECT_EQ(std::string(buffer.data(), size), waiting);
        }
        ::close(data[0]);
        if (!c.close_writer)
            ::close(data[1]);
        ::close(wake[0]);
        ::close(wake[1]);
    }
}

}  // namespace

// A terminal connection whose reader takes nothing for a while, over a real loopback socket with
// small buffers: what is sent meanwhile waits in the connection's queue, in many small pieces (a
// program printing a line at a time), more of them than the queue holds frames.
TEST(TerminalConnection, PiecesWaitingBehindAnUnreadConnectionAllArriveUnlessItIsDropped)
{
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = asio::ip::tcp;
    using fernwick::server::WebSocketSession;
    struct Case {
        const char *name;
        bool drop;
        int code;
    };
    for (const auto &c : {Case{"closed when all is sent", false, 1000}, Case{"dropped", true, 1013}}) {
        SCOPED_TRACE(c.name);
        asio::io_context server_io;
        tcp::acceptor acceptor{server_io, {asio::ip::make_address("127.0.0.1"), 0}};
        asio::io_context client_io;
        websocket::stream<tcp::socket> client{client_io};
        client.next_layer().open(tcp::v4());
        client.next_layer().set_option(asio::socket_base::receive_buffer_size{4096});
        client.next_layer().connect(acceptor.local_endpoint());
        tcp::socket accepted = acceptor.accept();
        accepted.set_option(asio::socket_base::send_buffer_size{4096});

        std::promise<std::shared_ptr<fernwick::server::WebSocketSink>> opened;
        fernwick::server::WebSocketPeer peer;
        peer.on_open = [&opened](std::shared_ptr<fernwick::server::WebSocketSink> sink) { opened.set_value(sink); };
        std::thread server{[&] {
            beast::flat_buffer buffer;
            beast::http::request<beast::http::string_body> request;
            beast::http::read(accepted, buffer, request);
            std::make_shared<WebSocketSession>(std::move(accepted), peer)->run(std::move(request));
            server_io.run();
        }};
        client.handshake("127.0.0.1", "/pty/x/connect");
        auto sink = opened.get_future().get();

        // The first piece is far more than the sockets hold, so it stays on the wire while the
        // others wait behind it.
        const std::string first(4 * 1024 * 1024, 'y');
        std::string waiting;
        sink->send(first);
        for (std::size_t i = 0; i < 2 * WebSocketSession::max_queued_frames; ++i) {
            const auto piece = std::to_string(i) + "\r\n";
            waiting += piece;
            sink->send(piece);
        }
        if (c.drop)
            sink->drop();
        else
            sink->close();

        std::string received;
        beast::error_code ec;
        while (!ec) {
            beast::flat_buffer buffer;
            client.read(buffer, ec);
            if (!ec)
                received += beast::buffers_to_string(buffer.data());
        }
        EXPECT_EQ(ec, websocket::error::closed) << ec.message();
        EXPECT_EQ(client.reason().code, c.code);
        EXPECT_EQ(received.size(), first.size() + (c.drop ? 0 : waiting.size()));
        EXPECT_TRUE(received == first + (c.drop ? "" : waiting)) << received.substr(first.size(), 200);
        EXPECT_EQ(sink->queued_bytes(), 0u);
        sink.reset();
        server.join();
    }
}
