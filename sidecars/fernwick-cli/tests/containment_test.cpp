// A misbehaving model, tool, page or server against the real engine: nothing is written outside the
// project, a stopped turn does nothing more, and the engine keeps answering.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

using namespace fernwick::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds one scripted model reply that asks for a single tool. The extra pair of braces matters:
// it makes `tool_calls` a list holding one object, where one pair fewer would make it the object
// itself.
json tool_call(const std::string &name, const json &arguments)
{
    return {{"tool_calls", {{{"name", name}, {"arguments", arguments}}}}};
}

// Files whose name marks them as a temporary file of the engine, anywhere under `folder`.
std::vector<std::string> leftovers(const fs::path &folder)
{
    // Only the last path component is compared, and the iterator does not descend into linked
    // folders by default, so a link leading out of the project is listed but not followed.
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator{folder})
        if (entry.path().filename().string().find(".fernwick-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// Plants links at plausible temporary names, all pointing at one file outside the project, then
// lets the model patch the two files beside them. Opening any of those names for writing would
// change the outside file, so its unchanged text is the proof.
TEST(Containment, PatchNeverWritesThroughALinkPlantedBesideItsFile)
{
    const std::string patch = "*** Begin Patch\n*** Update File: src/main.txt\n@@\n-two\n+TWO\n"
                              "*** Add File: src/added.txt\n+new\n*** End Patch\n";
    const json replies = json::array({tool_call("apply_patch", {{"patchText", patch}}), {{"content", "patched"}}});
    // Editing is allowed up front so that the turn runs to its end unattended; the test blocks on
    // the prompt's answer and nobody would be there to grant a permission.
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}}}}};
    // A cloned repository can hold links under any name the engine might choose for its own files.
    const auto outside = e.home.path() / "bashrc";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the engine can look at the file.
    std::ofstream{outside} << "keep me\n";
    for (const char *name : {".main.txt.patch-tmp", ".added.txt.patch-tmp", ".main.txt.tmp", ".added.txt.tmp"})
        fs::create_symlink(outside, e.project / "src" / name);

    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "patch").get().status, 200);
    EXPECT_EQ(read_file(outside), "keep me\n");
    // The project file starts as one, two, three; the hunk swaps the middle line, so the outer two
    // must survive around TWO.
    EXPECT_EQ(read_file(e.project / "src" / "main.txt"), "one\nTWO\nthree\n");
    EXPECT_EQ(read_file(e.project / "src" / "added.txt"), "new\n");
    EXPECT_EQ(tool_parts(e.messages(session), "apply_patch")[0]["state"]["status"], "completed");
    // The planted links lack the `.fernwick-` mark and do not count here, so an empty list speaks
    // for the engine's own temporary files alone.
    EXPECT_TRUE(leftovers(e.project).empty());
}

// Each patch starts with a valid change to README.md and fails at a later step, so an untouched
// README shows that the earlier part was not kept. The cases share one engine, session and
// project, and each relies on the one before having left the files as they were.
TEST(Containment, PatchThatFailsHalfwayLeavesEveryFileAsItWas)
{
    struct Case {
        const char *name;
        std::string patch;
        const char *error;  // part of the tool error the model sees
    };
    const std::string update_readme = "*** Update File: README.md\n@@\n-A small project.\n+Patched.\n";
    const Case cases[] = {
        // The new text of the second file cannot even be written: its folder is a file.
        {"unwritable", "*** Begin Patch\n" + update_readme + "*** Add File: src/main.txt/inner.txt\n+x\n*** End Patch",
         "Could not write"},
        // Everything is written, but the move cannot take the place of a folder.
        {"blocked move",
         "*** Begin Patch\n" + update_readme +
             "*** Delete File: keep.txt\n*** Update File: src/main.txt\n*** Move to: folder\n*** End Patch",
         "Could not write folder"},
        {"missing context",
         "*** Begin Patch\n" + update_readme + "*** Update File: src/main.txt\n@@\n-no such line\n+y\n*** End Patch",
         "no such line"},
    };
    json replies = json::array();
    // The comma operator joins both calls into the one statement of this loop. Case i therefore
    // uses replies 2i and 2i+1: the patch, then the text that ends its turn.
    for (const auto &c : cases)
        replies.push_back(tool_call("apply_patch", {{"patchText", c.patch}})),
            replies.push_back({{"content", "tried"}});
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}}}}};
    // These paths lie in the project that the engine fixture sets up, so they can be created only
    // after it, yet must exist before the first prompt.
    std::ofstream{e.project / "keep.txt"} << "kept\n";
    // The inner folder makes the move's target a folder with content, and lets the test notice if
    // that content was removed to make room.
    fs::create_directories(e.project / "folder" / "inside");
    const auto session = e.new_session();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(e.prompt(session, "patch").get().status, 200);
        const auto patches = tool_parts(e.messages(session), "apply_patch");
        // The session keeps the patches of earlier cases, so after case i there are i+1 of them
        // and the newest is at index i. The assertion also guards that index.
        ASSERT_EQ(patches.size(), i + 1);
        const auto &state = patches[i]["state"];
        EXPECT_EQ(state["status"], "error");
        // A state without an `error` entry yields an empty text here, which fails the search and
        // prints the state instead of throwing.
        EXPECT_NE(state.value("error", "").find(c.error), std::string::npos) << state.dump();
        EXPECT_EQ(read_file(e.project / "README.md"), "# Demo\n\nA small project.\n");
        EXPECT_EQ(read_file(e.project / "src" / "main.txt"), "one\ntwo\nthree\n");
        // The blocked move case deletes this file in the same patch, so its presence shows that
        // the deletion was not left in place either.
        EXPECT_EQ(read_file(e.project / "keep.txt"), "kept\n");
        EXPECT_TRUE(fs::is_directory(e.project / "folder" / "inside"));
        EXPECT_TRUE(leftovers(e.project).empty());
    }
}

// Waits (a generous, hang-catching time) until the session holds `turns` finished turns and is idle.
bool wait_for_turns(ScriptedEngine &e, const std::string &session, std::size_t turns)
{
    // The steady clock is not moved by changes to the system time, so the limit stays a true sixty
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Counted afresh on each poll from the whole history. What is counted is finished
        // assistant messages, so a prompt that calls a tool and then answers adds two, while one
        // stopped in its first message adds one.
        std::size_t finished = 0;
        for (const auto &message : e.messages(session))
            finished += message["info"]["role"] == "assistant" && message["info"]["time"].contains("completed");
        // Both conditions are needed: the last message can be marked complete while the session is
        // still listed as busy, and a session can be idle before enough turns were run.
        if (finished >= turns && !e.client->get("/session/status").json().contains(session))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reaching the deadline is reported as false, so the caller's assertion fails the test instead
    // of letting it hang.
    return false;
}

// Holds the first turn at a permission question, queues two more behind it and aborts the session.
// The scripted writes are bait: if a queued turn still reached the model, its file would appear in
// the project.
TEST(Containment, StopEndsTheRunningTurnAndEveryTurnQueuedBehindIt)
{
    // The first turn asks to run a command; the turns queued behind it would write files.
    const json replies = json::array({
        tool_call("bash", {{"command", "touch ran-after-stop.txt"}}),
        tool_call("write", {{"filePath", "queued-one.txt"}, {"content", "x"}}),
        tool_call("write", {{"filePath", "queued-two.txt"}, {"content", "x"}}),
        {{"content", "after"}},
    });
    // The two settings play different parts: `ask` for bash holds the first turn in place, while
    // `allow` for edits means a queued write would go through without a question if its turn ran.
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}, {"bash", "ask"}}}}};
    const auto session = e.new_session();
    // Opened before the prompt is sent, so that the permission event cannot pass by before anyone
    // listens.
    EventReader events{*e.client, "/global/event"};
    // The returned handle is not read yet, because the turn cannot end until it is aborted below;
    // calling get() here would block.
    auto running = e.prompt(session, "run it");
    // Waiting for the question makes sure that the abort meets a turn already under way, with its
    // tool call pending, and not one still starting.
    ASSERT_TRUE(events.next_of("permission.asked"));
    // Queued behind the waiting turn: the asynchronous route answers once the turn is queued.
    const json second = {{"parts", {{{"type", "text"}, {"text", "queued one"}}}}};
    const json third = {{"parts", {{{"type", "text"}, {"text", "queued two"}}}}};
    ASSERT_EQ(e.client->post("/session/" + session + "/prompt_async", second).status, 204);
    ASSERT_EQ(e.client->post("/session/" + session + "/prompt_async", third).status, 204);

    ASSERT_EQ(e.client->post("/session/" + session + "/abort", json::object()).status, 200);
    const auto answer = running.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["info"]["error"]["name"], "MessageAbortedError");
    // Three is the stopped turn plus the two queued ones, each closed by one assistant message.
    // Without this wait the checks below could run before a queued turn had its chance to
    // misbehave.
    ASSERT_TRUE(wait_for_turns(e, session, 3));

    // Only the first turn reached the model, nothing asked again, nothing was written.
    EXPECT_EQ(e.requests().size(), 1u);
    EXPECT_TRUE(e.client->get("/permission").json().empty());
    for (const char *name : {"ran-after-stop.txt", "queued-one.txt", "queued-two.txt"})
        EXPECT_FALSE(fs::exists(e.project / name)) << name;
    // The queued prompts are kept, each answered by a stopped turn.
    const auto messages = e.messages(session);
    // Parts flagged synthetic are skipped, leaving the texts that were sent. Comparing the full
    // list checks their order as well as their presence.
    std::vector<std::string> prompts;
    for (const auto &message : messages)
        if (message["info"]["role"] == "user")
            for (const auto &part : message["parts"])
                if (part["type"] == "text" && !part.value("synthetic", false))
                    prompts.push_back(part["text"]);
    EXPECT_EQ(prompts, (std::vector<std::string>{"run it", "queued one", "queued two"}));
    for (const auto &message : messages) {
        if (message["info"]["role"] != "assistant")
            continue;
        EXPECT_EQ(message["info"]["error"]["name"], "MessageAbortedError") << message.dump();
    }
}

// Linux shows one folder per thread under /proc/<pid>/task, so counting folders counts threads.
// The number is a snapshot, and the iterator throws if the process has gone.
std::size_t thread_count(pid_t pid)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator{"/proc/" + std::to_string(pid) + "/task"})
        count += entry.is_directory();
    return count;
}

// Parks 40 sessions at a permission question at once, checks that the engine's thread count barely
// moves and that it still answers, then grants each permission and expects all the turns to
// finish.
TEST(Containment, TurnsWaitingForAPersonHoldNoThread)
{
    // More waiting turns than the engine has turn threads (32): every one of them gets to ask.
    constexpr int turns = 40;
    // The replies form two blocks: 40 tool calls, then 40 texts. This fits concurrent sessions
    // because no permission is granted until all 40 questions are open, so the first 40 model
    // requests are the opening ones. Within a block the replies are identical, so it does not
    // matter which session gets which.
    json replies = json::array();
    for (int i = 0; i < turns; ++i)
        replies.push_back(tool_call("bash", {{"command", "true"}}));
    for (int i = 0; i < turns; ++i)
        replies.push_back({{"content", "ok"}});
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"bash", "ask"}}}}};
    // Taken before any turn starts, so the later comparison measures what the waiting turns add
    // and not what an idle engine already uses.
    const auto baseline = thread_count(e.engine->pid());
    std::vector<std::string> sessions;
    for (int i = 0; i < turns; ++i) {
        sessions.push_back(e.new_session());
        const json body = {{"parts", {{{"type", "text"}, {"text", "run it"}}}}};
        ASSERT_EQ(e.client->post("/session/" + sessions.back() + "/prompt_async", body).status, 204);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (e.client->get("/permission").json().size() < static_cast<std::size_t>(turns) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above also ends at its deadline, so the count is checked again here to tell success
    // from running out of time.
    ASSERT_EQ(e.client->get("/permission").json().size(), static_cast<std::size_t>(turns));
    // The margin of 16 tolerates some helper threads but stays well below the 40 that one thread
    // per waiting turn would add.
    EXPECT_LT(thread_count(e.engine->pid()), baseline + 16);

    // A message that only stores text is answered while the session's own turn waits.
    const json note = {{"noReply", true}, {"parts", {{{"type", "text"}, {"text", "a note"}}}}};
    // The session still has an unanswered question at this point, so a note that had to queue
    // behind its turn would not be answered here.
    const auto stored = e.client->post("/session/" + sessions[0] + "/message", note);
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.json()["info"]["role"], "user");
    EXPECT_EQ(e.client->get("/global/health").status, 200);

    // Granting `once` releases one pending command. Each turn then sends its result to the model,
    // which takes a reply from the second block.
    for (const auto &request : e.client->get("/permission").json())
        ASSERT_EQ(e.client
                      ->post("/session/" + request["sessionID"].get<std::string>() + "/permissions/" +
                                 request["id"].get<std::string>(),
                             {{"response", "once"}})
                      .status,
                  200);
    for (const auto &session : sessions) {
        // Two finished messages are expected per session: the one that called the tool and the one
        // that carries the final text.
        ASSERT_TRUE(wait_for_turns(e, session, 2)) << session;
        const auto messages = e.messages(session);
        EXPECT_EQ(messages.back()["parts"][1]["text"], "ok") << messages.back().dump();
    }
}

// Sends seven calls with a badly typed or unlisted argument through a single turn. Each must come
// back as an error on its own tool part, which prompts the model's next request, until the closing
// text ends the turn.
TEST(Containment, WrongTypedToolArgumentsAreToolErrorsTheModelSees)
{
    struct Case {
        const char *tool;
        json arguments;
        const char *error;
    };
    // Some of these would have a visible effect if the bad value were ignored or converted: the
    // edit, for one, would turn Demo into Show in README.md, which is compared at the end.
    const Case cases[] = {
        {"edit",
         {{"filePath", "README.md"}, {"oldString", "Demo"}, {"newString", "Show"}, {"replaceAll", "yes"}},
         "`replaceAll` argument must be a boolean"},
        {"question",
         {{"questions", {{{"question", "Pick"}, {"multiple", "yes"}}}}},
         "`questions[0].multiple` argument must be a boolean"},
        {"webfetch", {{"url", "http://127.0.0.1:9/"}, {"format", "pdf"}}, "`format` argument must be one of"},
        {"webfetch", {{"url", "http://127.0.0.1:9/"}, {"format", 5}}, "`format` argument must be a string"},
        {"read", {{"filePath", "README.md"}, {"offset", "3"}}, "`offset` argument must be an integer"},
        {"todowrite",
         {{"todos", {{{"content", 7}, {"status", "pending"}}}}},
         "`todos[0].content` argument must be a string"},
        {"bash", {{"command", "true"}, {"timeout", "10"}}, "`timeout` argument must be an integer"},
    };
    json replies = json::array();
    for (const auto &c : cases)
        replies.push_back(tool_call(c.tool, c.arguments));
    replies.push_back({{"content", "corrected"}});
    // Both tools are allowed so that the argument check is what stops the call, not a permission
    // question.
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}, {"bash", "allow"}}}}};
    const auto session = e.new_session();
    const auto answer = e.prompt(session, "go").get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    // A failed tool call belongs to its tool part; the turn itself must not be marked as failed.
    EXPECT_FALSE(answer.json()["info"].contains("error")) << answer.body;
    const auto parts = tool_parts(e.messages(session));
    // Parts are matched to cases by position, so a missing or extra call has to stop the test
    // before the loop pairs them wrongly.
    ASSERT_EQ(parts.size(), std::size(cases));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(cases[i].tool + std::string{" "} + cases[i].arguments.dump());
        EXPECT_EQ(parts[i]["state"]["status"], "error");
        EXPECT_NE(parts[i]["state"].value("error", "").find(cases[i].error), std::string::npos)
            << parts[i]["state"].dump();
    }
    // The model was told each failure and went on; the file was not touched.
    EXPECT_EQ(e.requests().size(), std::size(cases) + 1);
    EXPECT_EQ(read_file(e.project / "README.md"), "# Demo\n\nA small project.\n");
    EXPECT_EQ(e.messages(session).back()["parts"][1]["text"], "corrected");
}

// Sets an environment variable for the engines a test starts, and restores it afterwards.
class ScopedEnvironment {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive this object, as a string
    // literal does. A child process receives its environment when it starts, so construct this
    // before the engine.
    ScopedEnvironment(const char *name, const char *value) : m_name{name}
    {
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after setenv changes the variable.
        if (const char *old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment()
    {
        // An empty optional means the variable did not exist, which is different from existing
        // with an empty value; the first is undone by removing it.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

// Gives searches a 200 ms budget and a project they cannot get through in that time, then checks
// both ways in, the HTTP route and the grep tool. Each must succeed with what it has and mark the
// result as partial.
TEST(Containment, SearchesEndAtTheirTimeBudgetAndSayTheirResultsArePartial)
{
    // Declared before the engine, so the value is in place when the engine starts and is restored
    // only after the engine object is destroyed.
    ScopedEnvironment budget{"FERNWICK_SEARCH_BUDGET_MS", "200"};
    // Lines on which the pattern backtracks up to its limit: each costs the matcher a while.
    const std::string pattern = "(a+)+[^a]";
    const json replies = json::array({tool_call("grep", {{"pattern", pattern}}), {{"content", "searched"}}});
    ScriptedEngine e{json{{"replies", replies}}.dump()};
    // The line holds nothing but the letter a, while the pattern needs some other character after
    // the run. No attempt within a line can succeed, and the nested repeats give the matcher many
    // ways to split the run before giving up.
    const std::string line(16 * 1024, 'a');
    // 40 files of 20 lines of 16 KiB come to 800 lines, about 12.5 MiB.
    for (int file = 0; file < 40; ++file) {
        std::ofstream out{e.project / ("slow-" + std::to_string(file) + ".txt")};
        for (int i = 0; i < 20; ++i)
            out << line << "\n";
    }

    std::vector<std::future<HttpResponse>> searches;
    // The query is the same pattern percent-encoded; a bare plus sign in a query could be read as
    // a space. The launch policy gives each search its own thread, so they do overlap. The lambda
    // borrows the engine by reference, which holds because these futures wait for their threads
    // when destroyed, and that happens before the engine goes.
    for (int i = 0; i < 12; ++i)
        searches.push_back(
            std::async(std::launch::async, [&] { return e.client->get("/find?pattern=%28a%2B%29%2B%5B%5Ea%5D"); }));
    // Asked before any search result is collected, so the engine has to answer while searches may
    // still be running.
    EXPECT_EQ(e.client->get("/global/health").status, 200);
    for (auto &search : searches) {
        const auto found = search.get();
        EXPECT_EQ(found.status, 200) << found.body;
        EXPECT_TRUE(found.json().is_array());
        // The count check avoids the exception that at() throws for a missing header; an absent
        // one compares as an empty text and fails normally.
        EXPECT_EQ(found.headers.count("x-fernwick-partial") ? found.headers.at("x-fernwick-partial") : "", "true");
    }

    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "search").get().status, 200);
    const auto grep = tool_parts(e.messages(session), "grep").at(0);
    EXPECT_EQ(grep["state"]["status"], "completed") << grep.dump();
    EXPECT_EQ(grep["state"]["metadata"]["partial"], true);
    EXPECT_NE(grep["state"].value("output", "").find("partial"), std::string::npos);
}

// Writes bot settings over HTTP and compares two views of them: what a read shows, which must lack
// the credentials, and what the file on disk holds, which must keep them. No model is involved, so
// the engine process is started directly in a temporary home.
TEST(Containment, BotConfigurationShowsNoCredentialAndRefusesWrongTypes)
{
    TempHome home;
    // Declared after the home folder and therefore destroyed before it, so the folder outlives the
    // engine object that uses it.
    EngineProcess engine{home.path()};
    ASSERT_TRUE(engine.wait_healthy());
    HttpClient client{"127.0.0.1", engine.port()};
    const json config = {
        {"feishu", {{"enabled", false}, {"appId", "cli_visible"}, {"appSecret", "feishu-secret"}}},
        {"telegram", {{"enabled", false}, {"botToken", "telegram-token"}}},
        {"discord", {{"enabled", false}, {"token", "discord-token"}, {"proxy", {{"password", "proxy-password"}}}}},
        {"dingtalk", {{"enabled", false}, {"clientId", "ding-id"}, {"clientSecret", "ding-secret"}}},
        {"nim", {{"enabled", false}, {"appKey", "nim-key"}, {"accessToken", "nim-token"}}},
        {"weixin", {{"enabled", false}}},
    };
    ASSERT_LT(client.request("PUT", "/im/config", config.dump()).status, 300);
    const auto shown = client.get("/im/config");
    ASSERT_EQ(shown.status, 200);
    // The raw response body is searched, not chosen fields, so a credential is caught wherever it
    // turns up, including the password nested under `proxy`.
    for (const char *secret :
         {"feishu-secret", "telegram-token", "discord-token", "proxy-password", "ding-secret", "nim-key", "nim-token"})
        EXPECT_EQ(shown.body.find(secret), std::string::npos) << secret << " in " << shown.body;
    EXPECT_EQ(shown.json()["feishu"]["appId"], "cli_visible");
    EXPECT_EQ(shown.json()["dingtalk"]["clientId"], "ding-id");

    // The bot panel writes back what it read with one field changed: the stored credentials stay.
    auto edited = shown.json();
    edited["weixin"]["enabled"] = true;
    ASSERT_LT(client.request("PUT", "/im/config", edited.dump()).status, 300);
    // Read from disk because the HTTP answer hides exactly the values that must be shown to have
    // survived.
    const auto stored = json::parse(read_file(home.path() / ".config" / "velmor" / "im.json"));
    auto expected = config;
    expected["weixin"]["enabled"] = true;
    EXPECT_EQ(stored, expected);

    struct Case {
        const char *body;
        const char *error;
    };
    // The third body pairs a valid `enabled` with a bad `appSecret`. Applying the good half before
    // refusing would show up in the comparison of the stored file after the loop.
    const Case cases[] = {
        {R"({"feishu":"on"})", "`feishu` entry must be an object"},
        {R"({"telegram":{"enabled":"yes"}})", "`telegram.enabled` must be true or false"},
        {R"({"feishu":{"enabled":true,"appSecret":5}})", "`feishu.appSecret` must be a text"},
        {R"({"discord":{"token":["a"]}})", "`discord.token` must be a text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const auto refused = client.request("PUT", "/im/config", c.body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_NE(refused.body.find(c.error), std::string::npos) << refused.body;
    }
    EXPECT_EQ(json::parse(read_file(home.path() / ".config" / "velmor" / "im.json")), expected);
}

// Sends badly shaped bodies to the session, prompt, permission and question routes and expects the
// same kind of answer from each: status 400, one error name and one message for the field at
// fault. Afterwards it checks that no refused body left a trace.
TEST(Containment, MalformedRequestBodyIsOneBadRequestNamingItsField)
{
    ScriptedEngine e{json{{"replies", json::array({{{"content", "never"}}})}}.dump()};
    const auto session = e.new_session();
    const auto title = e.client->get("/session/" + session).json()["title"];
    const std::string prompt = "/session/" + session + "/message";
    const std::string prompt_async = "/session/" + session + "/prompt_async";

    struct Case {
        const char *name;
        std::string method;
        std::string target;
        std::string body;
        // Compared in full, unlike the error fragments in the other tests, so any change of
        // wording in the engine has to be made here too.
        std::string message;  // the whole message a person reads
    };
    // A wrong type is usually reported with the type found, while a missing value gets no such
    // ending. Null counts as missing: a null `agent` is passed over and `system` is reported
    // instead, and null `answers` reads as required. Paths count from zero, so `answers[1][1]` is
    // the 3 in the second list. No permission or question was ever raised under the ids `per_x`
    // and `que_x`, so the body has to be checked before the id is looked up.
    const Case cases[] = {
        {"create: title a number", "POST", "/session", R"({"title":7})",
         "Field `title` must be a string, not a number"},
        {"create: parent a list", "POST", "/session", R"({"parentID":["ses_a"]})",
         "Field `parentID` must be a string, not a list"},
        {"update: title an object", "PATCH", "/session/" + session, R"({"title":{"text":"x"}})",
         "Field `title` must be a string, not an object"},
        {"update: time a text", "PATCH", "/session/" + session, R"({"time":"now"})",
         "Field `time` must be an object, not a string"},
        {"update: archived a boolean", "PATCH", "/session/" + session, R"({"time":{"archived":true}})",
         "Field `time.archived` must be a number"},
        {"prompt: parts a text", "POST", prompt, R"({"parts":"hello"})", "Field `parts` must be a list, not a string"},
        {"prompt: no parts", "POST", prompt, R"({"agent":"build"})", "Field `parts` must be a list"},
        {"prompt: model id a number", "POST", prompt, R"({"model":{"providerID":"p","modelID":5},"parts":[]})",
         "Field `model.modelID` must be a string, not a number"},
        {"prompt: model half given", "POST", prompt, R"({"model":{"providerID":"p"},"parts":[]})",
         "Field `model` must be {providerID, modelID}"},
        {"prompt: tool switch a text", "POST", prompt, R"({"tools":{"bash":"off"},"parts":[]})",
         "Field `tools.bash` must be a boolean, not a string"},
        {"prompt: noReply a number", "POST", prompt_async, R"({"noReply":1,"parts":[]})",
         "Field `noReply` must be a boolean, not a number"},
        {"prompt: agent null among bad fields", "POST", prompt_async, R"({"agent":null,"system":false,"parts":[]})",
         "Field `system` must be a string, not a boolean"},
        {"permission: response a number", "POST", "/session/" + session + "/permissions/per_x", R"({"response":1})",
         "Field `response` must be a string, not a number"},
        {"permission: no response", "POST", "/session/" + session + "/permissions/per_x", R"({})",
         "Field `response` is required"},
        {"permission reply: reply a list", "POST", "/permission/per_x/reply", R"({"reply":["once"]})",
         "Field `reply` must be a string, not a list"},
        {"question: answers a text", "POST", "/question/que_x/reply", R"({"answers":"Blue"})",
         "Field `answers` must be a list, not a string"},
        {"question: a label a number", "POST", "/question/que_x/reply", R"({"answers":[["Red"],["Blue",3]]})",
         "Field `answers[1][1]` must be a string, not a number"},
        {"question: no answers", "POST", "/question/que_x/reply", R"({"answers":null})", "Field `answers` is required"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = e.client->request(c.method, c.target, c.body);
        EXPECT_EQ(refused.status, 400) << refused.body;
        // With exceptions switched off, a body that is not JSON gives a discarded value, which is
        // not an object, so the next assertion fails and prints the body.
        const auto answer = json::parse(refused.body, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << refused.body;
        EXPECT_EQ(answer["name"], "BadRequestError");
        EXPECT_EQ(answer["data"]["message"], c.message);
    }
    // Nothing of a refused body was kept: no new session, no message, the title as it was.
    EXPECT_EQ(e.client->get("/session").json().size(), 1u);
    // The asynchronous route is covered by this as well: a refused prompt must not have been
    // stored before its body was checked.
    EXPECT_TRUE(e.messages(session).empty());
    EXPECT_EQ(e.client->get("/session/" + session).json()["title"], title);
    // A body of the right types still goes through, unknown fields and all.
    const auto renamed = e.client->request("PATCH", "/session/" + session, R"({"title":"Kept","extra":{"a":1}})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["title"], "Kept");
}

// Lets a turn change things that an ordinary git snapshot of the project would miss or mishandle:
// an ignored file, a file inside a nested repository, a link turned into a file and a file turned
// into a link. Revert must restore each of them, and unrevert must bring the changes back.
TEST(Containment, RevertPutsBackIgnoredFilesNestedRepositoriesAndLinks)
{
    const json replies = json::array({
        tool_call("write", {{"filePath", ".env"}, {"content", "SECRET=new\n"}}),
        tool_call("write", {{"filePath", "vendor/lib/lib.txt"}, {"content", "changed\n"}}),
        // A tracked link replaced by a file, and a tracked file replaced by a link leading out.
        tool_call(
            "bash",
            {{"command",
              "rm outside-link && echo replaced > outside-link && rm README.md && ln -s ../outside.txt README.md"}}),
        {{"content", "done"}},
    });
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}, {"bash", "allow"}}}}};
    const auto quiet = std::string{" >/dev/null 2>&1"};
    // The identity is passed on the command line, so the commits do not depend on any git
    // configuration of the machine.
    const auto git = std::string{"git -c user.email=t@t -c user.name=t "};
    std::ofstream{e.home.path() / "outside.txt"} << "outside\n";
    std::ofstream{e.project / ".gitignore"} << ".env\n";
    std::ofstream{e.project / ".env"} << "SECRET=old\n";
    fs::create_directories(e.project / "vendor" / "lib");
    std::ofstream{e.project / "vendor" / "lib" / "lib.txt"} << "original\n";
    fs::create_symlink(e.home.path() / "outside.txt", e.project / "outside-link");
    // The inner folder becomes a repository with a commit of its own, then the outer one commits
    // just the ignore file and the link. Steps are joined with &&, so a zero result means they all
    // worked. The paths are in single quotes and must not contain one. All this has to precede the
    // prompt, since it is the state the revert should return to.
    ASSERT_EQ(std::system(("cd '" + (e.project / "vendor" / "lib").string() + "' && git init -q && " + git +
                           "add -A && " + git + "commit -q -m lib" + quiet + " && cd '" + e.project.string() + "' && " +
                           git + "add .gitignore outside-link && " + git + "commit -q -m more" + quiet)
                              .c_str()),
              0);

    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "change things").get().status, 200);
    // Makes sure the turn really changed the project; otherwise the checks after the revert would
    // pass without anything having been restored.
    ASSERT_EQ(read_file(e.project / ".env"), "SECRET=new\n");
    ASSERT_FALSE(fs::is_symlink(e.project / "outside-link"));

    // The first message is the user's prompt, so reverting to it undoes the whole turn, all three
    // tool calls included.
    const auto user = e.messages(session)[0]["info"]["id"].get<std::string>();
    const auto reverted = e.client->post("/session/" + session + "/revert", {{"messageID", user}});
    ASSERT_EQ(reverted.status, 200) << reverted.body;
    EXPECT_FALSE(reverted.json()["revert"].contains("unrestored")) << reverted.body;
    EXPECT_EQ(read_file(e.project / ".env"), "SECRET=old\n");
    EXPECT_EQ(read_file(e.project / "vendor" / "lib" / "lib.txt"), "original\n");
    EXPECT_TRUE(fs::is_symlink(e.project / "outside-link"));
    // Checks the link's exact target, since a link that was recreated but points elsewhere would
    // pass the line above.
    EXPECT_EQ(fs::read_symlink(e.project / "outside-link"), e.home.path() / "outside.txt");
    // Checked apart from the text, because reading a file follows links and would not reveal that
    // one is still in place.
    EXPECT_FALSE(fs::is_symlink(e.project / "README.md"));
    EXPECT_EQ(read_file(e.project / "README.md"), "# Demo\n\nA small project.\n");
    // During the turn README.md was a link to this file. Restoring the text through that link,
    // without removing it first, would have overwritten the file outside the project.
    EXPECT_EQ(read_file(e.home.path() / "outside.txt"), "outside\n");

    // Undoing the revert brings the agent's changes back.
    ASSERT_EQ(e.client->post("/session/" + session + "/unrevert", json::object()).status, 200);
    EXPECT_EQ(read_file(e.project / ".env"), "SECRET=new\n");
    EXPECT_EQ(read_file(e.project / "vendor" / "lib" / "lib.txt"), "changed\n");
}

}  // namespace
