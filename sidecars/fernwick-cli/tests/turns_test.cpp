// Turns under stress and after faults: bad input, hostile patterns, many waiting turns, a killed
// engine, a session deleted mid-turn, reconnecting streams, whole-file writes.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

// Returns a reference into `item`, so the event must outlive it, and the event must have both
// keys, since a const lookup does not add a missing one.
const nlohmann::json &props(const nlohmann::json &item)
{
    return item["payload"]["properties"];
}

// Events name their session in different places: directly in the properties, or inside the message
// or part they carry. The direct one wins, and an event that names no session gives an empty
// string.
std::string session_of(const nlohmann::json &item)
{
    const auto &p = props(item);
    if (p.contains("sessionID") && p["sessionID"].is_string())
        return p["sessionID"];
    for (const char *key : {"info", "part"})
        if (p.contains(key) && p[key].is_object() && p[key].contains("sessionID"))
            return p[key]["sessionID"];
    return {};
}

// Text of a streamed part rebuilt from its events: whole parts set it, deltas add at their offset.
// Only the model's parts (they have a start time), not the prompt's.
void apply_part_event(std::map<std::string, std::string> &texts, const nlohmann::json &p)
{
    // Returning here also keeps prompt parts out of the map, so tests can expect exactly one entry
    // for one streamed answer.
    if (!p["part"].contains("time"))
        return;
    const std::string id = p["part"].value("id", "");
    if (p.contains("field")) {
        // Creates an empty text for a part not seen before, so a first delta must start at offset
        // 0. After "token0 " the next one must start at 7; a gap or a repeat fails the check
        // below.
        auto &text = texts[id];
        const std::size_t offset = p.value("offset", 0);  // ASCII in these tests: units are bytes
        ASSERT_EQ(offset, text.size()) << "a delta must follow the text sent before it";
        text += p["delta"].get<std::string>();
    } else if (p["part"].contains("text")) {
        // A whole part replaces what was collected, so a snapshot sent between deltas does not
        // double the text.
        texts[id] = p["part"]["text"];
    }
}

// When a message has several text parts the last one counts; a message without text gives an empty
// string.
std::string last_text(const nlohmann::json &message)
{
    std::string kept;
    for (const auto &part : message["parts"])
        if (part["type"] == "text")
            kept = part["text"];
    return kept;
}

// The conversation a model call carried, one "role: text" line per message after the system prompt.
std::vector<std::string> sent_conversation(const nlohmann::json &request)
{
    // Content that is not a plain string is kept as its JSON, so an unexpected shape shows up in
    // the comparison instead of being dropped.
    std::vector<std::string> lines;
    for (const auto &message : request["messages"])
        if (message["role"] != "system")
            lines.push_back(
                message["role"].get<std::string>() + ": " +
                (message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump()));
    return lines;
}

// Linux lists each thread of a process as a folder under /proc/<pid>/task, so counting the folders
// counts the threads.
std::size_t thread_count(pid_t pid)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator{"/proc/" + std::to_string(pid) + "/task"})
        count += entry.is_directory();
    return count;
}

TEST(Turns, HostilePatternsDoNotBringTheServerDown)
{
    // The first reply makes the model's own grep run one of these patterns, so the tool is tested
    // as well as the /find route.
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"grep","arguments":{"pattern":"(a|b)*c"}}]},
        {"content":"searched"}
    ]})"};
    // One very long line without b or c, and a short one of 40 a's ending in b. For a pattern such
    // as (a+)+$ a backtracking matcher tries a number of splits that doubles with each further a,
    // and recursion for each character would run deep on the long line.
    std::ofstream{e.project / "long.txt"} << std::string(300000, 'a') << "\n" << std::string(40, 'a') << "b\n";
    struct Case {
        const char *pattern;
        int status;
    };
    // The first three are valid and must be answered; a{2,1} has its bounds the wrong way round
    // and "(" is not closed, so these two are the client's mistake and give 400.
    const Case cases[] = {{"(a|b)*c", 200}, {"(a+)+$", 200}, {"((a*)*)*b", 200}, {"a{2,1}", 400}, {"(", 400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string encoded;
        // Each byte is escaped, "(" becoming %28, so characters with a meaning in a URL, such as
        // +, reach the server as part of the pattern. The unsigned type keeps the value to two hex
        // digits, which fits `hex` with its closing zero.
        for (unsigned char ch : std::string{c.pattern}) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            encoded += hex;
        }
        const auto found = e.client->get("/find?pattern=" + encoded);
        EXPECT_EQ(found.status, c.status) << found.body;
        // Checked after each pattern and stopping the test, so a crash is reported under the
        // pattern that caused it.
        ASSERT_EQ(e.client->get("/global/health").status, 200);
    }
    const auto session = e.new_session();
    const auto answer = e.prompt(session, "search").get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto messages = e.messages(session);
    // Message 0 is the prompt and message 1 the step that called the tool. The assertion on the
    // name guards the fixed index 1 into its parts.
    const auto &tool = messages[1]["parts"][1];
    ASSERT_EQ(tool["tool"], "grep") << tool.dump();
    EXPECT_EQ(tool["state"]["status"], "completed") << tool.dump();
    EXPECT_EQ(e.client->get("/global/health").status, 200);
}

TEST(Turns, GrepStaysInsideTheProject)
{
    ScriptedEngine e{
        R"({"replies":[{"tool_calls":[{"name":"grep","arguments":{"pattern":"needle"}}]},{"content":"done"}]})"};
    // The file lies in the home folder but not in the project, and a link in the project leads to
    // it. Following the link would bring the needle of the outer file into the results.
    std::ofstream{e.home.path() / "outside.txt"} << "needle outside\n";
    fs::create_symlink(e.home.path() / "outside.txt", e.project / "link-out");
    std::ofstream{e.project / "inside.txt"} << "needle inside\n";
    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "find").get().status, 200);
    // The inner match is checked first, so the two checks for absence cannot pass just because the
    // search found nothing.
    const auto output = e.messages(session)[1]["parts"][1]["state"]["output"].get<std::string>();
    EXPECT_NE(output.find("inside.txt"), std::string::npos) << output;
    EXPECT_EQ(output.find("link-out"), std::string::npos) << output;
    // The word is in the name of the outer file and in its text, so this catches a resolved path
    // as well as a matched line.
    EXPECT_EQ(output.find("outside"), std::string::npos) << output;
}

TEST(Turns, WrongTypedFieldsAreRefusedAtTheEdge)
{
    // No replies are scripted, because none of these requests may get as far as a model call.
    ScriptedEngine e{R"({"replies":[]})"};
    const auto session = e.new_session();
    struct Case {
        const char *method;
        std::string target;
        const char *body;
    };
    // Each body is well-formed JSON, so a refusal comes from looking at the fields and not from
    // parsing. Most have a value of the wrong type; "sometimes" and "maybe" are strings, but not
    // permissions the engine knows, and one text part has no text at all.
    const Case cases[] = {
        {"PATCH", "/config", R"({"model":5})"},
        {"PATCH", "/config", R"({"provider":{"acme":{"options":{"baseURL":7}}}})"},
        {"PATCH", "/config", R"({"enabled_providers":["a",3]})"},
        {"PATCH", "/global/config", R"({"server":{"port":"x"}})"},
        {"PATCH", "/config", R"({"provider":{"acme":{"models":{"m":{"reasoning":"yes"}}}}})"},
        {"POST", "/session/" + session + "/shell", R"({"command":"true","model":"a/b"})"},
        {"POST", "/session/" + session + "/message", R"({"parts":[{"type":"text","text":5}]})"},
        {"POST", "/session/" + session + "/message", R"({"parts":"hello"})"},
        {"POST", "/session/" + session + "/prompt_async", R"({"parts":[{"type":"text"}]})"},
        {"PATCH", "/session/" + session, R"({"title":["x"]})"},
        {"PATCH", "/config", R"({"mcp":{"docs":{"type":"local","command":["node"],"enabled":"yes"}}})"},
        {"PATCH", "/config", R"({"mcp":{"docs":{"type":"local","command":5}}})"},
        {"PATCH", "/config", R"({"mcp":{"docs":{"type":"local","command":["node"],"environment":{"TOKEN":1}}}})"},
        {"PATCH", "/config", R"({"permission":{"bash":5}})"},
        {"PATCH", "/config", R"({"permission":{"bash":{"*":"sometimes"}}})"},
        {"PATCH", "/config", R"({"permission":"maybe"})"},
        {"PATCH", "/config", R"({"agent":{"build":{"permission":{"edit":true}}}})"},
        {"PATCH", "/global/config", R"({"snapshot":"no"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.method} + " " + c.target + " " + c.body);
        const auto response = e.client->request(c.method, c.target, c.body);
        EXPECT_EQ(response.status, 400) << response.body;
        // A refusal carries its reason as a string at data.message, whichever route gave it.
        EXPECT_TRUE(response.json()["data"]["message"].is_string()) << response.body;
    }
    // Nothing was stored by the refused requests.
    EXPECT_EQ(e.client->get("/config").json()["model"], "scripted/test");
    // The config may have no "mcp" entry at all, which is what the empty default stands in for.
    EXPECT_FALSE(e.client->get("/config").json().value("mcp", nlohmann::json::object()).contains("docs"));
    EXPECT_TRUE(e.messages(session).empty());
    // Rules of the right types are taken.
    const auto rules =
        e.client->request("PATCH", "/config", R"({"permission":{"bash":{"*":"ask","git *":"allow"},"edit":"deny"}})");
    EXPECT_EQ(rules.status, 200) << rules.body;
}

TEST(Turns, StoredValuesOfTheWrongTypeDoNotBreakReaders)
{
    TempHome home;
    // The file is written directly, before the engine starts, so the checks that guard the config
    // routes do not see it. The readers have to cope with the wrong types themselves.
    home.write(
        ".config/velmor/fernwick.json",
        R"({"model":5,"enabled_providers":"all","provider":{"acme":{"name":7,"options":{"baseURL":"http://127.0.0.1:9/v1"},)"
        R"("models":{"m":{"name":["x"],"limit":{"context":"big"}}}},"broken":3}})");
    EngineProcess engine{home.path()};
    ASSERT_TRUE(engine.wait_healthy());
    HttpClient client{"127.0.0.1", engine.port()};
    // This header tells the server which project the requests are about.
    client.set_header("x-fernwick-directory", make_project(home).string());
    for (const char *target : {"/provider", "/config/providers", "/config", "/provider/auth", "/command", "/agent"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(client.get(target).status, 200);
    }
    const auto providers = client.get("/provider").json();
    // The provider must stay listed although its name, its model's name and its context limit have
    // wrong types; dropping it altogether would also answer 200.
    bool acme = false;
    for (const auto &provider : providers["all"])
        acme = acme || provider["id"] == "acme";
    EXPECT_TRUE(acme) << providers.dump();
}

TEST(Turns, ManyWaitingTurnsLeaveTheServerAnswering)
{
    // More turns than the server has request workers; each model call takes the next reply, so
    // the first calls ask to run a command and the last ones end the turns.
    constexpr int turns = 80;
    // The list holds 80 tool calls followed by 80 "ok" replies. A turn may draw a second tool call
    // if it gets on before the others, but the sum still fits: 80 opening calls and one more after
    // each of the 80 tool calls make 160.
    std::string replies = R"({"replies":[)";
    for (int i = 0; i < turns; ++i)
        replies += std::string{i ? "," : ""} + R"({"tool_calls":[{"name":"bash","arguments":{"command":"true"}}]})";
    for (int i = 0; i < turns; ++i)
        replies += R"(,{"content":"ok"})";
    replies += "]}";
    // With "ask" each command stops until its request is answered, which holds the running turns
    // in place for the checks.
    ScriptedEngine e{replies, {{"permission", {{"bash", "ask"}}}}};
    // Measured before the first prompt; the 80 turns together may later add fewer than 40 threads
    // to this.
    const auto baseline = thread_count(e.engine->pid());

    std::vector<std::string> sessions;
    std::vector<std::future<HttpResponse>> answers;
    for (int i = 0; i < turns; ++i) {
        sessions.push_back(e.new_session());
        // Half of the turns keep a request open until their answer is there, the other half are
        // sent off and answered at once with 204, so both ways of waiting are under load.
        if (i % 2 == 0) {
            answers.push_back(e.prompt(sessions.back(), "run it"));
        } else {
            nlohmann::json body = {{"parts", {{{"type", "text"}, {"text", "run it"}}}}};
            ASSERT_EQ(e.client->post("/session/" + sessions.back() + "/prompt_async", body).status, 204);
        }
    }
    // The running turns all ask; while they wait, the server still answers at once.
    HttpClient quick{"127.0.0.1", e.engine->port()};
    quick.set_header("x-fernwick-directory", e.project.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // 30 and not 80, since some of the turns may still be queued and have not asked yet. The loop
    // also ends at the deadline, so the count is asserted once more after it.
    while (quick.get("/permission").json().size() < 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(quick.get("/permission").json().size(), 30u);
    EXPECT_EQ(quick.get("/global/health").status, 200);
    // The status counts queued turns as well as running ones, so all 80 sessions must be in it.
    EXPECT_EQ(quick.get("/session/status").json().size(), static_cast<std::size_t>(turns));
    // Waiting turns hold no thread each.
    EXPECT_LT(thread_count(e.engine->pid()), baseline + 40);

    // Answering every request lets every turn finish, the waiting ones after the running ones.
    const auto finish_by = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < finish_by) {
        // Read anew in each round: answering these requests lets queued turns run, and they then
        // ask in their turn.
        const auto pending = quick.get("/permission").json();
        for (const auto &request : pending)
            quick.post("/session/" + request["sessionID"].get<std::string>() + "/permissions/" +
                           request["id"].get<std::string>(),
                       {{"response", "once"}});
        // Both must be empty. Between a permission and the end of its turn there is a model call,
        // during which nothing is pending but the session is still busy.
        if (pending.empty() && quick.get("/session/status").json().empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(quick.get("/session/status").json().empty()) << quick.get("/session/status").body;
    // These are the 40 turns whose request was kept open; the other 40 are covered by the stored
    // messages checked below.
    for (auto &answer : answers) {
        const auto response = answer.get();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json()["info"]["role"], "assistant");
    }
    for (const auto &session : sessions) {
        const auto messages = e.messages(session);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(last_text(messages.back()), "ok") << session;
    }
}

TEST(Turns, KilledEngineKeepsEveryPublishedCharacterAndClosesTheTurn)
{
    // The text comes to 10 × 6 + 90 × 7 + 100 × 8 = 1490 characters, so there is plenty left to
    // stream when the second turn starts after 300.
    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "word" + std::to_string(i) + " ";
    ScriptedEngine e{
        R"({"replies":[{"content":")" + long_text +
            R"(","chunk":3,"delay_ms":5},{"tool_calls":[{"name":"bash","arguments":{"command":"sleep 30"}}]}]})",
        {{"permission", {{"bash", "allow"}}}}};
    const auto first = e.new_session();
    const auto second = e.new_session();
    std::map<std::string, std::string> published;
    {
        // Opened before the prompt, so the rebuilt text starts from the first event. The reader
        // and both pending answers go away with this block, before the engine is started again.
        EventReader events{*e.client, "/global/event"};
        auto streaming = e.prompt(first, "tell me");
        // The first turn streams; once enough has gone out, a second turn starts a long command.
        while (true) {
            auto item = events.next_of("message.part.updated");
            ASSERT_TRUE(item);
            // The stream carries the events of all sessions, so the parts of the first one have to
            // be picked out.
            if (session_of(*item) == first && props(*item)["part"]["type"] == "text")
                apply_part_event(published, props(*item));
            std::size_t seen = 0;
            for (const auto &[id, text] : published)
                seen = std::max(seen, text.size());
            if (seen > 300)
                break;
        }
        // The first call has already taken the long text, so this turn draws the second reply, the
        // command that sleeps.
        auto running = e.prompt(second, "run");
        while (true) {
            auto item = events.next_of("message.part.updated");
            ASSERT_TRUE(item);
            // The first turn goes on streaming while the second starts up. Skipping its deltas
            // here would make the next one fail its offset check and leave the text to compare too
            // short.
            if (session_of(*item) == first && props(*item)["part"]["type"] == "text")
                apply_part_event(published, props(*item));
            if (session_of(*item) == second && props(*item)["part"]["type"] == "tool" &&
                props(*item)["part"]["state"]["status"] == "running")
                break;
        }
        // From here on, only what the engine has stored already can come back after the restart,
        // which is why it must store text before it publishes it.
        e.engine->kill_hard();
        // Waits without reading the answers: the connections break with the engine, and what the
        // client makes of that is not tested here.
        streaming.wait();
        running.wait();
    }
    // Starts on the same home folder, so the new process finds both unfinished turns in the store
    // and has to close them.
    EXPECT_TRUE(e.start());

    // Every character a client saw is stored.
    const auto streamed = e.messages(first);
    ASSERT_EQ(streamed.size(), 2u);
    const auto kept = last_text(streamed[1]);
    ASSERT_EQ(published.size(), 1u);
    const auto &seen = published.begin()->second;
    // The stored text may be ahead of what this reader had seen when the engine died, but it must
    // not be behind.
    EXPECT_GE(kept.size(), seen.size());
    // Searching backwards from position 0 can match at the very start only, so this asks whether
    // the stored text begins with the seen one.
    EXPECT_EQ(kept.rfind(seen, 0), 0u) << "kept: " << kept << "\nseen: " << seen;

    // Both turns are closed as interrupted.
    for (const auto &session : {first, second}) {
        SCOPED_TRACE(session);
        const auto messages = e.messages(session);
        const auto &info = messages.back()["info"];
        EXPECT_EQ(info["role"], "assistant");
        EXPECT_EQ(info["error"]["name"], "MessageAbortedError");
        EXPECT_EQ(info["error"]["data"]["message"], "Interrupted");
        EXPECT_TRUE(info["time"]["completed"].is_number());
    }
    // The parts are copied, because the list they come from is a temporary that is gone after this
    // line.
    const auto tools = e.messages(second).back()["parts"];
    bool closed_tool = false;
    for (const auto &part : tools)
        if (part["type"] == "tool") {
            EXPECT_EQ(part["state"]["status"], "error");
            EXPECT_EQ(part["state"]["error"], "Tool execution was interrupted");
            EXPECT_TRUE(part["state"]["time"]["end"].is_number());
            // Without this flag the loop would also pass when the interrupted tool part was
            // missing from the store.
            closed_tool = true;
        }
    EXPECT_TRUE(closed_tool) << tools.dump();
    EXPECT_TRUE(e.client->get("/session/status").json().empty());
}

TEST(Turns, StreamedPartsGoOutAsDeltasThatRebuildTheText)
{
    std::string long_text;
    for (int i = 0; i < 3000; ++i)
        long_text += "token" + std::to_string(i) + " ";
    ScriptedEngine e{R"({"replies":[{"content":")" + long_text + R"(","chunk":7}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    // The turn is finished before the first event is read, so the events wait in the open stream
    // and are gone through afterwards.
    ASSERT_EQ(e.prompt(session, "go").get().status, 200);
    std::map<std::string, std::string> texts;
    std::size_t deltas = 0, wholes = 0;
    while (true) {
        auto item = events.next(std::chrono::seconds(60));
        ASSERT_TRUE(item);
        const auto &payload = (*item)["payload"];
        // The idle event comes after the last part of the turn, which makes it the place to stop
        // reading.
        if (payload["type"] == "session.idle")
            break;
        if (payload["type"] != "message.part.updated" || props(*item)["part"]["type"] != "text")
            continue;
        // Checks the offset of each delta along the way, so a piece that is lost, doubled or out
        // of order fails here and not just in the final comparison.
        apply_part_event(texts, props(*item));
        (props(*item).contains("field") ? deltas : wholes) += 1;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.begin()->second, long_text);
    EXPECT_EQ(last_text(e.messages(session)[1]), long_text);
    EXPECT_GT(deltas, 0u);
    EXPECT_LE(wholes, 3u);  // the start and a snapshot or two, never one per delta
}

// The member names of a JSON object.
std::set<std::string> keys_of(const nlohmann::json &object)
{
    // Comparing whole sets of names finds a field left over from an earlier state as well as one
    // that is missing.
    std::set<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.insert(key);
    return keys;
}

TEST(Turns, StoredPartsHoldOnlyTheFieldsOfTheirLastState)
{
    // Each tool call goes from pending (raw arguments) through running (progress metadata, for the
    // command) to its end; what an earlier state held must not stay in the stored part.
    ScriptedEngine e{R"({"replies":[
        {"reasoning":"Thinking.","content":"Looking.","tool_calls":[
            {"name":"bash","arguments":{"command":"printf made","description":"Prints a word"}},
            {"name":"read","arguments":{"filePath":"missing.txt"}},
            {"name":"read","arguments":[1]}]},
        {"content":"Done."}
    ]})",
                     {{"permission", {{"bash", "allow"}}}}};
    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "go").get().status, 200);
    const auto messages = e.messages(session);
    // The prompt, the step with the three tool calls and the step that says "Done."
    ASSERT_EQ(messages.size(), 3u);
    // Both steps of the turn have the same header fields, and both name the prompt as their
    // parent; the second does not point to the step before it.
    for (const auto *step : {&messages[1], &messages[2]}) {
        const auto &info = (*step)["info"];
        EXPECT_EQ(keys_of(info),
                  (std::set<std::string>{"id", "sessionID", "role", "parentID", "time", "modelID", "providerID", "mode",
                                         "agent", "path", "cost", "tokens", "finish"}))
            << info.dump();
        EXPECT_EQ(keys_of(info["time"]), (std::set<std::string>{"created", "completed"}));
        EXPECT_EQ(info["parentID"], messages[0]["info"]["id"]);
    }

    const std::set<std::string> ids{"id", "messageID", "sessionID", "type"};
    // Takes the set by value, so the names shared by all parts are added to a copy made for each
    // row.
    const auto with_ids = [&](std::set<std::string> keys) {
        keys.insert(ids.begin(), ids.end());
        return keys;
    };
    struct Case {
        std::string type;
        std::set<std::string> keys;
    };
    // One row for each part expected in the first step. The three tool calls need three rows,
    // since the number of rows is compared with the number of parts.
    const std::vector<Case> first_step{
        {"step-start", with_ids({"snapshot"})},
        {"reasoning", with_ids({"text", "time"})},
        {"text", with_ids({"text", "time"})},
        {"tool", with_ids({"callID", "tool", "state"})},
        {"tool", with_ids({"callID", "tool", "state"})},
        {"tool", with_ids({"callID", "tool", "state"})},
        {"step-finish", with_ids({"reason", "cost", "tokens"})},
    };
    std::vector<nlohmann::json> parts;
    // Patch parts are left out, so the count is the same whether the step stored one or not.
    for (const auto &part : messages[1]["parts"])
        if (part["type"] != "patch")
            parts.push_back(part);
    ASSERT_EQ(parts.size(), first_step.size()) << messages[1]["parts"].dump();
    // Multisets compare the types without regard to order but still count them; a plain set would
    // make one of the three tools.
    std::multiset<std::string> types, expected_types;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        types.insert(parts[i]["type"].get<std::string>());
        expected_types.insert(first_step[i].type);
    }
    ASSERT_EQ(types, expected_types);
    for (const auto &part : parts) {
        // A row is always found here, because the comparison above has already made sure that both
        // sides have the same types.
        const auto want =
            std::find_if(first_step.begin(), first_step.end(), [&](const Case &c) { return c.type == part["type"]; });
        EXPECT_EQ(keys_of(part), want->keys) << part.dump();
        // Where a part has a time it must have ended: a start without an end would be what is left
        // of a streaming state.
        if (part.contains("time")) {
            EXPECT_EQ(keys_of(part["time"]), (std::set<std::string>{"start", "end"})) << part.dump();
        }
        if (part["type"] == "step-finish") {
            EXPECT_EQ(keys_of(part["tokens"]), (std::set<std::string>{"input", "output", "reasoning", "cache"}));
        }
    }

    // An empty `error` means that the text is not compared, as for the missing file, where the
    // fields and the status are enough.
    struct ToolCase {
        std::string tool;
        std::string status;
        std::set<std::string> state_keys;
        std::string error;
    };
    // In the order of the calls. The first read fails while it runs because there is no such file,
    // the second is refused because its arguments are an array and not an object.
    const std::vector<ToolCase> tools{
        {"bash", "completed", {"status", "input", "output", "title", "metadata", "time"}, ""},
        {"read", "error", {"status", "input", "error", "time"}, ""},
        {"read",
         "error",
         {"status", "input", "error", "time"},
         "The model's arguments for read are not a JSON object: [1]"},
    };
    const auto stored_tools = tool_parts(messages);
    ASSERT_EQ(stored_tools.size(), tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const auto &state = stored_tools[i]["state"];
        SCOPED_TRACE(state.dump());
        EXPECT_EQ(stored_tools[i]["tool"], tools[i].tool);
        EXPECT_EQ(state["status"], tools[i].status);
        EXPECT_EQ(keys_of(state), tools[i].state_keys);
        // The call that was refused for its arguments has a start and an end too, so readers need
        // no special case for it.
        EXPECT_EQ(keys_of(state["time"]), (std::set<std::string>{"start", "end"}));
        if (!tools[i].error.empty()) {
            EXPECT_EQ(state["error"], tools[i].error);
        }
    }
    EXPECT_NE(stored_tools[0]["state"]["output"].get<std::string>().find("made"), std::string::npos);
    // Arguments that are not an object are stored as an empty input; their raw text lives on in
    // the error message.
    EXPECT_TRUE(stored_tools[2]["state"]["input"].empty());
}

TEST(Turns, AShellCommandAnswersWithTheMessageItStored)
{
    // The reply of the shell route is the assistant message and tool part as stored, for a command
    // that ends and for one stopped while it runs.
    const struct {
        const char *command;
        bool stop;
        const char *status;
        std::set<std::string> state_keys;
        const char *said;  // in the output, or in the error of a stopped command
    } cases[] = {
        {"printf shell-made",
         false,
         "completed",
         {"status", "input", "output", "title", "metadata", "time"},
         "shell-made"},
        {"echo shell-started; sleep 60", true, "error", {"status", "input", "error", "time"}, "stopped"},
    };
    ScriptedEngine e{R"({"replies":[]})"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const auto session = e.new_session();
        // Opened before the command is sent, so its first line of output cannot be missed.
        EventReader events{*e.client, "/global/event"};
        auto *client = e.client.get();
        const std::string command = c.command;
        // The route answers when the command has ended, so the request runs on a thread of its own
        // while this one watches the events and sends the abort.
        auto reply = std::async(std::launch::async, [client, session, command] {
            return client->post("/session/" + session + "/shell", {{"command", command}});
        });
        if (c.stop) {
            // Stopped once its first line shows.
            bool started = false;
            while (!started) {
                auto item = events.next_of("message.part.updated");
                ASSERT_TRUE(item);
                const auto &part = props(*item)["part"];
                // Output shows up under "metadata" while the command runs. The earlier conditions
                // come first because other parts have no state, and a tool part may not have
                // metadata yet.
                started = part["type"] == "tool" && part["state"].contains("metadata") &&
                          part["state"]["metadata"].value("output", "").find("shell-started") != std::string::npos;
            }
            ASSERT_EQ(e.client->post("/session/" + session + "/abort", nlohmann::json::object()).status, 200);
        }
        // A stopped command still gives a normal answer with status 200; that it was stopped is
        // told by the tool part's state.
        const auto answer = reply.get();
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto body = answer.json();
        const auto &info = body["info"];
        // The same fields as a step of the model except for "finish", since no model call has
        // ended here.
        EXPECT_EQ(keys_of(info), (std::set<std::string>{"id", "sessionID", "role", "time", "parentID", "modelID",
                                                        "providerID", "mode", "agent", "path", "cost", "tokens"}));
        EXPECT_EQ(keys_of(info["time"]), (std::set<std::string>{"created", "completed"}));
        // The tool part stands alone, without the marks that open and close a step of the model.
        ASSERT_EQ(body["parts"].size(), 1u);
        const auto &part = body["parts"][0];
        EXPECT_EQ(keys_of(part),
                  (std::set<std::string>{"id", "sessionID", "messageID", "type", "callID", "tool", "state"}));
        const auto &state = part["state"];
        EXPECT_EQ(state["status"], c.status);
        EXPECT_EQ(keys_of(state), c.state_keys);
        EXPECT_EQ(state["input"], (nlohmann::json{{"command", c.command}}));
        // The default makes a missing field an empty string, so the check below fails with a
        // message instead of an exception ending the test.
        const auto said = state.value(c.stop ? "error" : "output", "");
        EXPECT_NE(said.find(c.said), std::string::npos) << said;

        // What the reply says is what the store holds.
        const auto stored = e.client->get("/session/" + session + "/message/" + info["id"].get<std::string>()).json();
        // Header and parts are compared whole, so a field set in the reply but not saved, or the
        // other way round, shows here.
        EXPECT_EQ(stored["info"], info);
        EXPECT_EQ(stored["parts"], body["parts"]);
        const auto messages = e.messages(session);
        // A shell command stores a user message in front of its result, which gives the assistant
        // message a parent as in any other turn.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(info["parentID"], messages[0]["info"]["id"]);
    }
}

TEST(Turns, TheUserMessageHoldsWhatThePromptAskedFor)
{
    const std::set<std::string> always{"id", "sessionID", "role", "time", "agent", "model"};
    // `extra` is merged into the prompt's request. "model" is in the full case but not under
    // `added`, because each user message has that field; an empty "tools" object counts as not
    // asked for and must not be stored.
    const struct {
        const char *what;
        nlohmann::json extra;
        std::set<std::string> added;  // header fields beyond `always`
    } cases[] = {
        {"nothing asked", nlohmann::json::object(), {}},
        {"no tools named", {{"tools", nlohmann::json::object()}}, {}},
        {"all of it",
         {{"system", "Answer briefly."},
          {"variant", "deep"},
          {"tools", {{"bash", false}}},
          {"model", {{"providerID", "scripted"}, {"modelID", "test"}}}},
         {"system", "variant", "tools"}},
    };
    // One reply for each case. The model gets a variant named "deep", so that the prompt in the
    // last case can ask for it and its effort can be looked for in the model call.
    ScriptedEngine e{R"({"replies":[{"content":"One."},{"content":"Two."},{"content":"Three."}]})",
                     nlohmann::json::object(),
                     {{"variants", {{"deep", {{"reasoningEffort", "high"}}}}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto session = e.new_session();
        ASSERT_EQ(e.prompt(session, "hello", c.extra).get().status, 200);
        const auto messages = e.messages(session);
        ASSERT_EQ(messages.size(), 2u);
        const auto &info = messages[0]["info"];
        auto keys = always;
        keys.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(keys_of(info), keys) << info.dump();
        EXPECT_EQ(info["role"], "user");
        EXPECT_EQ(info["agent"], "build");
        EXPECT_EQ(info["sessionID"], session);
        EXPECT_EQ(keys_of(info["time"]), (std::set<std::string>{"created"}));
        // The first two cases name no model, so there the message must hold the default one rather
        // than leave the field out.
        EXPECT_EQ(info["model"], (nlohmann::json{{"providerID", "scripted"}, {"modelID", "test"}}));
        for (const auto &field : c.added)
            EXPECT_EQ(info[field], c.extra[field]) << field;
        // The answer names it as the message it answers.
        EXPECT_EQ(messages[1]["info"]["parentID"], info["id"]);
        // The model call carries the system text and the variant's effort asked for, and no others.
        const auto request = e.requests().back();
        // The first message of a call is the system prompt. The checks below compare two truths,
        // so they fail when the text or the effort is missing and also when it is sent without
        // being asked for.
        const std::string system = request["messages"][0]["content"];
        EXPECT_EQ(system.find("Answer briefly.") != std::string::npos, c.added.count("system") == 1);
        EXPECT_EQ(request.contains("reasoning_effort"), c.added.count("variant") == 1) << request.dump();
        if (c.added.count("variant")) {
            EXPECT_EQ(request["reasoning_effort"], "high");
        }
    }
}

TEST(Turns, EventIdsOfAnEarlierProcessResumeWithLiveEvents)
{
    ScriptedEngine e{R"({"replies":[]})"};
    std::string old_id;
    {
        EventReader events{*e.client, "/global/event"};
        e.new_session();
        ASSERT_TRUE(events.next_of("session.created"));
        // The id of the last event read, which a client would send back when it connects again.
        old_id = events.last_id();
    }
    ASSERT_FALSE(old_id.empty());
    e.engine->stop();
    EXPECT_TRUE(e.start());
    // One id really given out by the earlier process and one far beyond any. With neither may the
    // new process hold back its events until its own ids have passed it.
    for (const std::string &last : {old_id, std::string{"999999999999999999"}}) {
        SCOPED_TRACE(last);
        EventReader events{*e.client, "/global/event", last};
        ASSERT_TRUE(events.connected());
        // Created after the stream is connected, so its event has to arrive live and not as a
        // replay.
        const auto created = e.new_session();
        auto item = events.next_of("session.created", std::chrono::seconds(60));
        ASSERT_TRUE(item) << "live events after Last-Event-ID " << last;
        EXPECT_EQ(props(*item)["info"]["id"], created);
        // Compared with the id from before the restart in both rounds; the huge one was made up by
        // the client and does not move the numbering.
        EXPECT_GT(std::stoull(events.last_id()), std::stoull(old_id)) << "ids keep growing across restarts";
    }
    // An id must be a plain whole number. "12abc" is in the list because a parser that stops at
    // the first letter would take it for 12.
    for (const char *bad : {"abc", "12abc", "-1", "1.5"}) {
        SCOPED_TRACE(bad);
        const auto refused = e.client->request("GET", "/global/event", {}, {{"Last-Event-ID", bad}});
        EXPECT_EQ(refused.status, 400);
    }
}

TEST(Turns, DeletingASessionMidTurnLeavesNothingBehind)
{
    ScriptedEngine e{
        R"({"replies":[{"content":"A slow answer that is still streaming when its session is deleted.","chunk":2,"delay_ms":40}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "talk");
    while (true) {
        auto item = events.next_of("message.part.updated");
        ASSERT_TRUE(item);
        if (props(*item)["part"]["type"] == "text")
            break;
    }
    ASSERT_EQ(e.client->request("DELETE", "/session/" + session).status, 200);
    // Waits for the turn to wind down and leaves its status open, as either outcome is fine for a
    // session deleted under it.
    answer.wait();
    // A marker after the deletion: nothing of the deleted session may come between.
    const auto marker = e.new_session();
    bool deleted = false;
    while (true) {
        auto item = events.next(std::chrono::seconds(60));
        ASSERT_TRUE(item);
        const auto &payload = (*item)["payload"];
        // Events arrive in order, so once the marker is seen, whatever the deleted session sent
        // before it has been checked.
        if (payload["type"] == "session.created" && props(*item)["info"]["id"] == marker)
            break;
        if (payload["type"] == "session.deleted") {
            deleted = true;
            // Skips the check for the deletion event itself, which names the session by right;
            // events before it may do so as well.
            continue;
        }
        if (deleted) {
            EXPECT_NE(session_of(*item), session) << "after deletion: " << payload.dump();
        }
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(e.client->get("/session/" + session).status, 404);
    EXPECT_EQ(e.client->get("/session/" + session + "/message").status, 404);
    // A write still under way could bring the messages back a moment later, so the route is asked
    // again after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(e.client->get("/session/" + session + "/message").status, 404);
}

TEST(Turns, WritesReplaceFilesWholeAndKeepTheirMode)
{
    // Three megabytes take long enough to write for the reader to catch a file half done. Old and
    // new text have the same length but different letters, so a cut or mixed file equals neither.
    const std::string big(3 * 1024 * 1024, 'n');
    ScriptedEngine e{
        R"({"replies":[{"chunk":1048576,"tool_calls":[{"name":"write","arguments":{"filePath":"run.sh","content":")" +
            big + R"("}}]},{"content":"done"}]})",
        {{"permission", {{"edit", "allow"}}}}};
    const auto script = e.project / "run.sh";
    const std::string old(3 * 1024 * 1024, 'o');
    std::ofstream{script} << old;
    // Mode 744. The execute bit for the owner is the telling one: a new file put in place of the
    // old would not have it unless the mode is carried over.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // A reader meanwhile sees the old text or the new one, never a part of either.
    std::atomic<bool> done{false};
    // The reader only counts, and the result is checked after it has been joined, so both threads
    // share nothing but these two atomics.
    std::atomic<int> torn{0};
    std::thread reader{[&] {
        while (!done) {
            // Opened by name in each round, so it finds whichever file stands at the path at that
            // moment.
            std::ifstream in{script, std::ios::binary};
            const std::string text{std::istreambuf_iterator<char>{in}, {}};
            if (text != old && text != big)
                ++torn;
        }
    }};
    const auto session = e.new_session();
    const auto answer = e.prompt(session, "write it").get();
    // Set and joined before the first assertion: leaving the test with the thread still joinable
    // would end the whole program.
    done = true;
    reader.join();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(torn.load(), 0);
    std::ifstream in{script, std::ios::binary};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), big);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // Names with ".fernwick-" in them belong to the files used while writing; none may be left
    // next to the result.
    for (const auto &entry : fs::directory_iterator{e.project})
        EXPECT_EQ(entry.path().filename().string().find(".fernwick-"), std::string::npos) << entry.path();
}

TEST(Turns, EditsDeletionsAndRevertsReachTheNextModelCall)
{
    // One reply for each of the five prompts, so the request at index n belongs to prompt n + 1.
    ScriptedEngine e{R"({"replies":[{"content":"Answer one."},{"content":"Answer two."},{"content":"Answer three."},
                                    {"content":"Answer four."},{"content":"Answer five."}]})"};
    const auto session = e.new_session();
    const auto base = "/session/" + session + "/message/";
    ASSERT_EQ(e.prompt(session, "one").get().status, 200);
    ASSERT_EQ(e.prompt(session, "two").get().status, 200);
    auto messages = e.messages(session);
    // Two turns with a prompt and an answer each. The ids taken from this list stay valid through
    // the edits below.
    ASSERT_EQ(messages.size(), 4u);

    // An edited prompt is what the next call carries.
    auto edited = messages[0]["parts"][0];
    ASSERT_EQ(edited["type"], "text");
    edited["text"] = "one, edited";
    // The whole part is sent back with its text changed, so its id and its message's id match the
    // ones in the path.
    ASSERT_EQ(e.client
                  ->request("PATCH",
                            base + edited["messageID"].get<std::string>() + "/part/" + edited["id"].get<std::string>(),
                            edited.dump())
                  .status,
              200);
    ASSERT_EQ(e.prompt(session, "three").get().status, 200);
    // The edit reaches the prompt alone: the answer that was given to the old wording stays as it
    // was.
    EXPECT_EQ(sent_conversation(e.requests()[2]),
              (std::vector<std::string>{"user: one, edited", "assistant: Answer one.", "user: two",
                                        "assistant: Answer two.", "user: three"}));

    // A deleted part is gone from it.
    std::string answer_two;
    for (const auto &part : messages[3]["parts"])
        if (part["type"] == "text")
            answer_two = part["id"];
    ASSERT_FALSE(answer_two.empty());
    ASSERT_EQ(
        e.client->request("DELETE", base + messages[3]["info"]["id"].get<std::string>() + "/part/" + answer_two).status,
        200);
    ASSERT_EQ(e.prompt(session, "four").get().status, 200);
    // With its text gone, answer two has nothing to say and drops out of the call altogether, so
    // two user messages follow each other.
    EXPECT_EQ(sent_conversation(e.requests()[3]),
              (std::vector<std::string>{"user: one, edited", "assistant: Answer one.", "user: two", "user: three",
                                        "assistant: Answer three.", "user: four"}));

    // A revert takes back the prompts from its point on, once the next prompt comes.
    messages = e.messages(session);
    // Four turns make eight messages; the second answer still counts, although its text has been
    // deleted. Index 4 is therefore the prompt "three".
    ASSERT_EQ(messages.size(), 8u);
    ASSERT_EQ(messages[4]["info"]["role"], "user");
    ASSERT_EQ(e.client->post("/session/" + session + "/revert", {{"messageID", messages[4]["info"]["id"]}}).status,
              200);
    ASSERT_EQ(e.prompt(session, "five").get().status, 200);
    // The prompts "three" and "four" are gone together with their answers, and the edit and the
    // deletion made earlier still hold.
    EXPECT_EQ(sent_conversation(e.requests()[4]),
              (std::vector<std::string>{"user: one, edited", "assistant: Answer one.", "user: two", "user: five"}));

    // The whole listing is the same text as the paged one and holds what each message holds.
    const auto whole = e.client->get("/session/" + session + "/message");
    ASSERT_EQ(whole.status, 200);
    // Compared byte for byte: a limit above the number of messages must give the very text of the
    // listing without one.
    EXPECT_EQ(whole.body, e.client->get("/session/" + session + "/message?limit=100").body);
    const auto listed = whole.json();
    // Eight messages less the four taken back, plus the last prompt and its answer. The emptied
    // answer is listed here although no model call carries it.
    ASSERT_EQ(listed.size(), 6u);
    const auto newest = e.client->get("/session/" + session + "/message?limit=2").json();
    ASSERT_EQ(newest.size(), 2u);
    // The limit takes the two newest, and they come in the same order as in the whole list, older
    // one first.
    EXPECT_EQ(newest[0], listed[4]);
    EXPECT_EQ(newest[1], listed[5]);
    // Reading a message by its id must give the same header and parts as its entry in the list.
    for (const auto &item : listed)
        EXPECT_EQ(e.client->get(base + item["info"]["id"].get<std::string>()).json(), item);
}

}  // namespace
