// The engine with work that grows: child processes fed and read at any size, ignored folders of many
// files, a store that refuses a write, a stop while a workspace's start command still runs, a
// folder's event stream behind much of another folder's, and a session's long listing sent as it is
// read to clients that take all of it or hang up.
#include "engine/process.hpp"
#include "scripted_engine.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fernwick::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Generous limits that only catch a hang; a loaded machine may be many times slower.
constexpr auto hang_limit = std::chrono::seconds(120);

std::string pattern(std::size_t bytes)
{
    std::string text(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// ---- the child-process helper

struct FeedCase {
    const char *name;
    std::size_t bytes;
};

TEST(ChildProcess, InputOfAnySizeComesBackFromAChildThatAnswersAsItReads)
{
    constexpr std::size_t pipe = 64 * 1024;  // a pipe's buffer on Linux
    const FeedCase cases[] = {
        {"empty", 0},
        {"one byte under a pipe", pipe - 1},
        {"exactly a pipe", pipe},
        {"one byte over a pipe", pipe + 1},
        {"sixteen pipes", 16 * pipe},
        {"24 MiB", 24 * 1024 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = pattern(c.bytes);
        // cat writes each piece back as soon as it has read it: its output fills our pipe while we still feed it.
        auto result =
            fernwick::process::run({"cat"}, {.timeout = hang_limit, .max_output = c.bytes + 1, .input = input});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.size(), input.size());
        EXPECT_TRUE(result.out == input);
    }
}

TEST(ChildProcess, LineByLineAnswersAndChildrenThatReadNothing)
{
    std::string lines;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        lines += "name-" + std::to_string(i) + "\n";
        expected += "name-" + std::to_string(i) + "!\n";
    }
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::string input;
        std::string out;
        int exit_code;
    };
    const Case cases[] = {
        // One answer per line read, as git check-ignore --stdin does.
        {"answers each line", {"sed", "-u", "s/$/!/"}, lines, expected, 0},
        // Leaves without reading: the rest of the input is dropped, not waited on.
        {"reads nothing and exits", {"sh", "-c", "echo done"}, pattern(8 * 1024 * 1024), "done\n", 0},
        // Closes its input at once and goes on working.
        {"closes its input", {"sh", "-c", "exec 0<&-; sleep 0.2; echo after"}, pattern(4 * 1024 * 1024), "after\n", 0},
        {"fails after a large answer",
         {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; exit 3"},
         {},
         std::string(300000, 'x'),
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = fernwick::process::run(c.argv, {.timeout = hang_limit, .input = c.input});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_TRUE(result.out == c.out) << result.out.size() << " bytes: " << result.out.substr(0, 200);
    }
}

TEST(ChildProcess, AProgramThatCannotRunIsReportedWithItsReason)
{
    auto missing = fernwick::process::run({"/nonexistent/program"}, {.timeout = hang_limit, .input = "x"});
    EXPECT_EQ(missing.exit_code, -1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    auto bad_folder = fernwick::process::run({"true"}, {.cwd = "/nonexistent/folder", .timeout = hang_limit});
    EXPECT_EQ(bad_folder.exit_code, -1);
    EXPECT_NE(bad_folder.err.find("/nonexistent/folder"), std::string::npos) << bad_folder.err;
}

// ---- the engine over HTTP

class EngineOnProject : public ::testing::Test, protected ProjectEngine {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }

    fs::path database_file() const { return home.path() / ".local/share/velmor/fernwick/fernwick.db"; }
};

TEST_F(EngineOnProject, AnIgnoredFolderOfManyFilesIsListedWhole)
{
    // git's answer for this many names is far larger than a pipe holds.
    std::ofstream{project / ".gitignore"} << "build/\n";
    const auto build = project / "build";
    fs::create_directories(build);
    constexpr int files = 20000;
    for (int i = 0; i < files; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "object-file-number-%06d.o", i);
        std::ofstream{build / name};
    }
    auto inside = client->get("/file?path=build");
    ASSERT_EQ(inside.status, 200) << inside.body.substr(0, 300);
    const auto listing = inside.json();
    ASSERT_TRUE(listing.is_array());
    ASSERT_EQ(listing.size(), static_cast<std::size_t>(files));
    std::size_t ignored = 0;
    for (const auto &entry : listing)
        ignored += entry["ignored"] == true;
    EXPECT_EQ(ignored, static_cast<std::size_t>(files));

    auto top = client->get("/file?path=.").json();
    bool build_listed = false;
    for (const auto &entry : top)
        if (entry["name"] == "build") {
            build_listed = true;
            EXPECT_EQ(entry["ignored"], true);
        }
    EXPECT_TRUE(build_listed);
}

TEST_F(EngineOnProject, AWriteTheStoreRefusesIsAnsweredWithAnErrorAndPublishedNowhere)
{
    auto session = client->post("/session", json::object());
    ASSERT_EQ(session.status, 200) << session.body;
    const std::string id = session.json()["id"];

    // From now on the database file refuses new sessions and messages (as a full or read-only disk would);
    // the existing session may still be renamed, which marks the end of what the test reads.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(database_file().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const std::string refuse = "CREATE TRIGGER refuse_session BEFORE INSERT ON session WHEN NEW.id != '" + id +
                               "' BEGIN SELECT RAISE(ABORT, 'the disk is read-only'); END;"
                               "CREATE TRIGGER refuse_message BEFORE INSERT ON message BEGIN SELECT RAISE(ABORT, 'the "
                               "disk is read-only'); END;";
    ASSERT_EQ(sqlite3_exec(db, refuse.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    EventReader events{*client, "/global/event"};
    ASSERT_TRUE(events.connected());
    struct Case {
        const char *name;
        std::string target;
        json body;
    };
    const Case cases[] = {
        {"a new session", "/session", json::object()},
        {"a prompt", "/session/" + id + "/message", {{"parts", {{{"type", "text"}, {"text", "hello"}}}}}},
        {"a forked session", "/session/" + id + "/fork", json::object()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = client->post(c.target, c.body);
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_EQ(answer.json()["name"], "StorageError") << answer.body;
        EXPECT_NE(answer.body.find("read-only"), std::string::npos) << answer.body;
    }

    auto renamed = client->request("PATCH", "/session/" + id, json{{"title", "after the refusals"}}.dump());
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // Every event up to the rename: none announces what the store did not keep.
    while (true) {
        auto event = events.next(std::chrono::seconds(60));
        ASSERT_TRUE(event) << "the rename was never announced";
        const auto &payload = (*event)["payload"];
        const std::string type = payload["type"];
        EXPECT_NE(type, "session.created");
        EXPECT_NE(type, "message.updated");
        EXPECT_NE(type, "message.part.updated");
        if (type == "session.updated" && payload["properties"]["info"]["title"] == "after the refusals")
            break;
    }
    const auto sessions = client->get("/session").json();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["id"], id);
    EXPECT_TRUE(client->get("/session/" + id + "/message").json().empty());
}

TEST_F(EngineOnProject, StoppingEndsAWorkspaceStartCommandThatStillRuns)
{
    const auto project_info = client->get("/project/current").json();
    const auto pid_file = home.path() / "start-command.pid";
    const std::string start = "echo $$ > '" + pid_file.string() + "'; exec sleep 600";
    ASSERT_EQ(client
                  ->request("PATCH", "/project/" + project_info["id"].get<std::string>(),
                            json{{"commands", {{"start", start}}}}.dump())
                  .status,
              200);
    auto created = client->post("/experimental/worktree", {{"name", "long-start"}});
    ASSERT_EQ(created.status, 200) << created.body;

    pid_t command = 0;
    for (const auto until = std::chrono::steady_clock::now() + hang_limit;
         command == 0 && std::chrono::steady_clock::now() < until;) {
        std::ifstream in{pid_file};
        if (!(in >> command))
            command = 0, std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(command, 0) << "the start command never ran";

    auto status = engine->terminate_and_wait(hang_limit);
    ASSERT_TRUE(status) << "the engine did not stop";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The command went with the engine instead of running on alone.
    errno = 0;
    EXPECT_EQ(::kill(command, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// ---- event streams

TEST_F(EngineOnProject, AFolderStreamFindsItsEventBehindBatchesOfAnotherFoldersEvents)
{
    // The stream reads the log a batch (256 KB of frames) at a time. Resumed from before another
    // folder's renames, it has three batches of them to pass before its own event, and nothing is
    // published after that: the event comes as the stream opens, not with a heartbeat seconds later.
    constexpr std::size_t read_batch = 256 * 1024;
    constexpr int renames = 8;
    constexpr std::size_t title_bytes = 3 * read_batch / renames;

    HttpClient elsewhere = *client;
    elsewhere.set_header("x-fernwick-directory", make_project(home, "other").string());
    auto other = elsewhere.post("/session", json::object());
    ASSERT_EQ(other.status, 200) << other.body;
    const std::string other_id = other.json()["id"];

    std::string resume_from;
    std::string own;
    {
        EventReader events{*client, "/event"};
        ASSERT_TRUE(events.connected());
        own = new_session();
        ASSERT_TRUE(events.next_of("session.created", hang_limit));
        resume_from = events.last_id();
    }
    for (int i = 0; i < renames; ++i) {
        auto renamed = elsewhere.request("PATCH", "/session/" + other_id,
                                         json{{"title", std::to_string(i) + pattern(title_bytes)}}.dump());
        ASSERT_EQ(renamed.status, 200) << renamed.body.substr(0, 300);
    }
    ASSERT_EQ(client->request("PATCH", "/session/" + own, json{{"title", "after the other folder"}}.dump()).status,
              200);

    EventReader resumed{*client, "/event", resume_from};
    ASSERT_TRUE(resumed.connected());
    auto renamed = resumed.next_of("session.updated", hang_limit);
    ASSERT_TRUE(renamed) << "the folder's own event never came";
    EXPECT_EQ((*renamed)["properties"]["info"]["title"], "after the other folder");
    EXPECT_EQ(resumed.comments(), 0u) << "the event waited for a heartbeat";
}

// ---- long listings

// Asks for `target` on a connection of its own, reads up to `bytes` of the answer (head included) and
// hangs up; what was read comes back. Plain sockets, so a read that never ends meets `hang_limit`.
std::string read_then_hang_up(const HttpClient &client, const std::string &target, std::size_t bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(client.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(hang_limit).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        std::string head =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + client.authorization() + "\r\n";
        for (const auto &[name, value] : client.headers())
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
            char buffer[16384];
            while (got.size() < bytes) {
                const auto n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - got.size()), 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return got;
}

TEST_F(EngineOnProject, ALongListingIsSentAsItIsReadAndEqualsThePagedOne)
{
    const auto id = new_session();
    const auto messages = "/session/" + id + "/message";
    // Prompts stored without answers, several times the piece the engine reads at once.
    constexpr int prompts = 24;
    auto text_of = [](int i) { return std::to_string(i) + " " + pattern(200u << 10); };
    for (int i = 0; i < prompts; ++i) {
        auto sent = client->post(messages, {{"noReply", true}, {"parts", {{{"type", "text"}, {"text", text_of(i)}}}}});
        ASSERT_EQ(sent.status, 200) << "prompt " << i << ": " << sent.body.substr(0, 300);
    }

    const auto whole = client->get(messages);
    ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
    EXPECT_EQ(whole.headers.count("content-length"), 0u);
    EXPECT_EQ(whole.headers.count("transfer-encoding") ? whole.headers.at("transfer-encoding") : "", "chunked");
    const auto listed = whole.json();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(prompts));
    for (int i = 0; i < prompts; ++i) {
        const auto &item = listed[static_cast<std::size_t>(i)];
        ASSERT_EQ(item["parts"].size(), 1u) << i;
        EXPECT_EQ(item["parts"][0]["text"], text_of(i)) << i;
        // Each message as it is read alone, through the parsed records instead of the stored texts.
        EXPECT_EQ(client->get(messages + "/" + item["info"]["id"].get<std::string>()).json(), item) << i;
    }

    // The paged listing is the same text from where its page begins.
    EXPECT_EQ(client->get(messages + "?limit=" + std::to_string(prompts)).body, whole.body);
    EXPECT_EQ(client->get(messages + "?limit=100").body, whole.body);
    const auto newest = client->get(messages + "?limit=7").json();
    ASSERT_EQ(newest.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(newest[i], listed[prompts - 7 + i]) << i;
    EXPECT_EQ(client->get(messages + "?limit=0").body, "[]");

    // An HTTP/1.0 client, which takes no chunks, gets the same list as one body.
    std::string head = "GET " + messages +
                       "?limit=10 HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: " + client->authorization() + "\r\n";
    for (const auto &[name, value] : client->headers())
        head += name + ": " + value + "\r\n";
    const auto old_client = client->send_head_only(head + "\r\n");
    ASSERT_EQ(old_client.status, 200);
    const auto old_listed = json::parse(old_client.body, nullptr, false);
    ASSERT_TRUE(old_listed.is_array());
    ASSERT_EQ(old_listed.size(), 10u);
    EXPECT_EQ(old_listed.back(), listed.back());

    // Clients that hang up in the middle of the answer (or before its first byte) leave the engine
    // serving: the next listing is whole and a prompt is still taken.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1000}, std::size_t{2} << 20}) {
        const auto got = read_then_hang_up(*client, messages, bytes);
        if (bytes > 0) {
            EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
        }
    }
    EXPECT_EQ(client->get("/global/health").status, 200);
    EXPECT_EQ(client->get(messages).body, whole.body);
    auto later = client->post(messages, {{"noReply", true}, {"parts", {{{"type", "text"}, {"text", "one more"}}}}});
    EXPECT_EQ(later.status, 200) << later.body;
    EXPECT_EQ(client->get(messages).json().size(), static_cast<std::size_t>(prompts + 1));
}

TEST_F(EngineOnProject, APromptLargerThanAnHttpLibrarysDefaultBodyIsTaken)
{
    // 8 MB is the request body an HTTP library takes by default; a pasted log can be larger.
    const auto id = new_session();
    const auto text = pattern(9u << 20);
    auto sent = client->post("/session/" + id + "/message",
                             {{"noReply", true}, {"parts", {{{"type", "text"}, {"text", text}}}}});
    ASSERT_EQ(sent.status, 200) << sent.body.substr(0, 300);
    const auto listed = client->get("/session/" + id + "/message").json();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["parts"][0]["text"] == text);
}

}  // namespace
