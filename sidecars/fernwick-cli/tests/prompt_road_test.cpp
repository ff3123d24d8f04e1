// One prompt's road with the scripted model: streamed text, a tool asking permission, the
// answer, the tool's result and diff, the final text and idle, in order on the event stream.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

// Returns a reference into the event, so the event must outlive it, and the key must be present.
const nlohmann::json &payload(const nlohmann::json &item)
{
    return item["payload"];
}

// Collects a short list of milestones while reading the stream, then compares it with the expected
// order at the end. The stored messages, the diff, the title and the file on disk are checked
// after the turn, and a revert and its undo come last.
TEST(PromptRoad, TextToolPermissionDiffAnswerIdleInOrder)
{
    // The first reply brings reasoning, text and a tool call in one step. The second reply answers
    // after the tool's result and ends the turn.
    ScriptedEngine e{R"({"replies":[
        {"reasoning":"Plan: write the file.","content":"I will create the notes file now.","chunk":5,
         "tool_calls":[{"name":"write","arguments":{"filePath":"notes.md","content":"# Notes\nfirst line\n"}}]},
        {"content":"The file **notes.md** is written.","chunk":4}
    ]})"};
    const auto session = e.new_session();
    // Listening starts before the prompt is sent. An event that went out earlier would be missing
    // from the order.
    EventReader events{*e.client, "/global/event"};
    ASSERT_TRUE(events.connected());
    auto answer = e.prompt(session, "Please write notes");

    std::vector<std::string> order;
    std::string streamed_text;
    std::string permission_id;
    bool saw_diff = false;
    while (true) {
        // The limit applies to each event and not to the whole turn, so a slow run passes as long
        // as something keeps arriving.
        auto item = events.next(std::chrono::seconds(60));
        ASSERT_TRUE(item) << "stream ended; seen: " << order.size();
        // The global stream can carry events of other directories or of none. An event without a
        // directory reads as "" and is skipped too.
        if (item->value("directory", "") != e.project.string())
            continue;
        const auto &p = payload(*item);
        const std::string type = p["type"];
        const auto &props = p["properties"];
        if (type == "message.part.updated") {
            const auto &part = props["part"];
            // The pieces of both replies are joined into one string, which is searched for both
            // full sentences after the loop.
            if (part["type"] == "text" && props.contains("delta"))
                streamed_text += props["delta"].get<std::string>();
            if (part["type"] == "tool" && part["state"]["status"] == "completed") {
                EXPECT_EQ(part["tool"], "write");
                EXPECT_EQ(part["state"]["metadata"]["filediff"]["file"], "notes.md");
                EXPECT_EQ(part["state"]["metadata"]["filediff"]["additions"], 2);
                order.push_back("tool completed");
            } else if (part["type"] == "text" && order.empty()) {
                // Text arrives in many updates but is recorded once, by the first update while the
                // list is still empty. Taking the empty case here also means that back() in the
                // next branch has an element to return.
                order.push_back("text streaming");
            } else if (part["type"] == "text" && order.back() == "session.diff") {
                // Recorded only when the diff was the last milestone. After the push the last
                // entry is "final text", so further updates of the same text add nothing.
                order.push_back("final text");
            }
        } else if (type == "permission.asked") {
            EXPECT_EQ(props["permission"], "edit");
            EXPECT_EQ(props["patterns"][0], "notes.md");
            EXPECT_TRUE(props["tool"]["callID"].is_string());
            permission_id = props["id"];
            order.push_back(type);
            // Nothing is written before the answer.
            EXPECT_FALSE(fs::exists(e.project / "notes.md"));
            // The answer has to be posted from inside the loop, because the turn waits for it and
            // the later events would not come otherwise.
            auto reply =
                e.client->post("/session/" + session + "/permissions/" + permission_id, {{"response", "once"}});
            EXPECT_EQ(reply.status, 200);
        } else if (type == "permission.replied") {
            EXPECT_EQ(props["requestID"], permission_id);
            order.push_back(type);
        } else if (type == "session.diff") {
            saw_diff = true;
            EXPECT_EQ(props["diff"][0]["file"], "notes.md");
            EXPECT_EQ(props["diff"][0]["after"], "# Notes\nfirst line\n");
            order.push_back(type);
        } else if (type == "session.idle") {
            EXPECT_EQ(props["sessionID"], session);
            order.push_back(type);
            break;
        }
    }
    // Comparing whole lists also catches a milestone that is missing or comes twice, for example a
    // second permission request.
    const std::vector<std::string> expected = {"text streaming", "permission.asked", "permission.replied",
                                               "tool completed", "session.diff",     "final text",
                                               "session.idle"};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(saw_diff);
    EXPECT_NE(streamed_text.find("I will create the notes file now."), std::string::npos);
    EXPECT_NE(streamed_text.find("The file **notes.md** is written."), std::string::npos);

    auto result = answer.get();
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(result.json()["info"]["role"], "assistant");
    EXPECT_EQ(read_file(e.project / "notes.md"), "# Notes\nfirst line\n");

    // Stored: the user message carries the turn's diff, both assistant steps their parts.
    auto messages = e.client->get("/session/" + session + "/message").json();
    // One user message and two assistant steps, one for each scripted reply.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["info"]["summary"]["diffs"][0]["file"], "notes.md");
    EXPECT_EQ(messages[1]["parts"][1]["type"], "reasoning");
    auto diff = e.client->get("/session/" + session + "/diff").json();
    // The written text "# Notes" and "first line" makes two added lines, the same number the
    // tool's own metadata gave above.
    EXPECT_EQ(diff[0]["additions"], 2);
    auto status = e.client->get("/session/status").json();
    // A session that has gone idle is no longer listed there at all.
    EXPECT_FALSE(status.contains(session));
    // The title comes from the first prompt.
    EXPECT_EQ(e.client->get("/session/" + session).json()["title"], "Please write notes");

    // Revert puts the file back as it was (absent), unrevert brings the change back.
    const std::string user_id = messages[0]["info"]["id"];
    // The user message names the point to go back to, so what its turn changed is undone. The file
    // did not exist before that turn, so it has to disappear instead of becoming empty.
    ASSERT_EQ(e.client->post("/session/" + session + "/revert", {{"messageID", user_id}}).status, 200);
    EXPECT_FALSE(fs::exists(e.project / "notes.md"));
    ASSERT_EQ(e.client->post("/session/" + session + "/unrevert", nlohmann::json::object()).status, 200);
    EXPECT_EQ(read_file(e.project / "notes.md"), "# Notes\nfirst line\n");
}

TEST(PromptRoad, RejectedPermissionLeavesTheFileAlone)
{
    // There is a single reply because the turn is expected to end at the rejection, without
    // another request to the model.
    ScriptedEngine e{
        R"({"replies":[{"tool_calls":[{"name":"bash","arguments":{"command":"touch made-by-bash","description":"Makes a file"}}]}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "run it");
    auto asked = events.next_of("permission.asked");
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["payload"]["properties"]["permission"], "bash");
    EXPECT_EQ((*asked)["payload"]["properties"]["patterns"][0], "touch made-by-bash");
    const std::string id = (*asked)["payload"]["properties"]["id"];
    // The pending request can also be found by asking, under the same id as in the event, so a
    // client that missed the event can still answer it.
    EXPECT_EQ(e.client->get("/permission").json()[0]["id"], id);
    ASSERT_EQ(e.client->post("/session/" + session + "/permissions/" + id, {{"response", "reject"}}).status, 200);
    ASSERT_TRUE(events.next_of("session.idle"));
    // A rejected tool is not a failed request: the prompt still answers 200 and the refusal is
    // stored as the tool part's error.
    EXPECT_EQ(answer.get().status, 200);
    // The command would have created this file, so its absence shows that nothing ran.
    EXPECT_FALSE(fs::exists(e.project / "made-by-bash"));
    auto messages = e.client->get("/session/" + session + "/message").json();
    const auto &tool = messages[1]["parts"][1];
    EXPECT_EQ(tool["state"]["status"], "error");
    EXPECT_NE(tool["state"]["error"].get<std::string>().find("rejected"), std::string::npos);
    EXPECT_TRUE(e.client->get("/permission").json().empty());
}

TEST(PromptRoad, QuestionIsAnsweredThroughTheQuestionRoutes)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"question","arguments":{"questions":[{"header":"Colour","question":"Which colour?","options":[{"label":"Red"},{"label":"Blue"}]}]}}]},
        {"content":"Blue it is."}
    ]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "ask me");
    auto asked = events.next_of("question.asked");
    ASSERT_TRUE(asked);
    const std::string id = (*asked)["payload"]["properties"]["id"];
    EXPECT_EQ(e.client->get("/question").json()[0]["questions"][0]["question"], "Which colour?");
    // The wrong shape is refused without using up the question, since the correct reply right
    // after it succeeds with the same id.
    EXPECT_EQ(e.client->post("/question/" + id + "/reply", {{"answers", "Blue"}}).status, 400);
    // The braces build [["Blue"]], one list of chosen labels for each question. That is why the
    // answers are read back as [0][0].
    ASSERT_EQ(e.client->post("/question/" + id + "/reply", {{"answers", {{"Blue"}}}}).status, 200);
    auto replied = events.next_of("question.replied");
    ASSERT_TRUE(replied);
    EXPECT_EQ((*replied)["payload"]["properties"]["answers"][0][0], "Blue");
    ASSERT_TRUE(events.next_of("session.idle"));
    answer.get();
    auto messages = e.client->get("/session/" + session + "/message").json();
    // The choice is stored with the tool call, so it can be shown later without the event stream.
    EXPECT_EQ(messages[1]["parts"][1]["state"]["metadata"]["answers"][0][0], "Blue");
    EXPECT_EQ(messages[2]["parts"][1]["text"], "Blue it is.");
}

TEST(PromptRoad, ProviderFailureBecomesSessionErrorWithItsMessage)
{
    // A rate limit that does not lift: the retries end and the turn fails with the provider's message.
    ScriptedEngine e{
        R"({"replies":[{"error":{"status":429,"message":"Rate limit reached for requests","retry_after_ms":1},"repeat":8}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "hello");
    auto failed = events.next_of("session.error");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["payload"]["properties"]["sessionID"], session);
    EXPECT_EQ((*failed)["payload"]["properties"]["error"]["data"]["message"], "Rate limit reached for requests");
    auto result = answer.get();
    EXPECT_EQ(result.json()["info"]["error"]["name"], "APIError");
    // Reading goes on after the error event, so this shows that the session returns to idle
    // following the failure and does not stay busy.
    auto status = events.next_of("session.status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["payload"]["properties"]["status"]["type"], "idle");
}

TEST(PromptRoad, DroppedStreamKeepsTheStreamedText)
{
    ScriptedEngine e{R"({"replies":[{"content":"Partial answer that stops","chunk":6,"drop":true}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "hello");
    auto failed = events.next_of("session.error");
    ASSERT_TRUE(failed);
    EXPECT_NE((*failed)["payload"]["properties"]["error"]["data"]["message"].get<std::string>().find(
                  "ended before the reply was finished"),
              std::string::npos);
    answer.get();
    auto messages = e.client->get("/session/" + session + "/message").json();
    // The connection breaks after the whole scripted text was sent, so the stored text has to
    // equal it exactly and not just begin like it.
    EXPECT_EQ(messages[1]["parts"][1]["text"], "Partial answer that stops");
}

TEST(PromptRoad, AbortStopsTheTurnMidStream)
{
    // Small chunks with a pause between them leave time to abort while the answer is still
    // arriving.
    ScriptedEngine e{
        R"({"replies":[{"content":"This answer streams very slowly so that it can be stopped.","chunk":2,"delay_ms":100}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "hello");
    // Waits for an update that carries a delta, so the abort reaches a turn that has really begun
    // to stream. Updates without one are passed over.
    while (true) {
        auto item = events.next_of("message.part.updated");
        ASSERT_TRUE(item);
        if ((*item)["payload"]["properties"].contains("delta"))
            break;
    }
    ASSERT_EQ(e.client->post("/session/" + session + "/abort", nlohmann::json::object()).status, 200);
    ASSERT_TRUE(events.next_of("session.idle"));
    auto result = answer.get();
    EXPECT_EQ(result.json()["info"]["error"]["name"], "MessageAbortedError");
    // The stream was cut: what is stored is a beginning of the answer, not all of it.
    auto messages = e.client->get("/session/" + session + "/message").json();
    std::string kept;
    for (const auto &part : messages[1]["parts"])
        if (part["type"] == "text")
            kept = part["text"];
    const std::string full = "This answer streams very slowly so that it can be stopped.";
    // A shorter text shows that the abort cut the stream and did not merely mark a finished
    // answer.
    EXPECT_LT(kept.size(), full.size());
    // With start position 0, rfind can match only at the beginning, so a result of 0 means the
    // full text starts with the kept part: "This ans" gives 0, "answer" gives npos.
    EXPECT_EQ(full.rfind(kept, 0), 0u) << kept;
}

// A turn stopped while its tool waits for the user: the request goes, and the stream says so, so a
// client drops the prompt it shows for it.
TEST(PromptRoad, AbortWhileWaitingForTheUserClosesTheRequest)
{
    struct Case {
        const char *script, *asked, *gone, *list;
    };
    // The two kinds of request close under different names: an aborted permission is announced as
    // replied, an aborted question as rejected.
    const Case cases[] = {
        {R"({"replies":[{"tool_calls":[{"name":"bash","arguments":{"command":"touch made-by-bash","description":"Makes a file"}}]}]})",
         "permission.asked", "permission.replied", "/permission"},
        {R"({"replies":[{"tool_calls":[{"name":"question","arguments":{"questions":[{"header":"Colour","question":"Which colour?","options":[{"label":"Red"}]}]}}]}]})",
         "question.asked", "question.rejected", "/question"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        ScriptedEngine e{c.script};
        const auto session = e.new_session();
        EventReader events{*e.client, "/global/event"};
        auto answer = e.prompt(session, "go");
        auto asked = events.next_of(c.asked);
        ASSERT_TRUE(asked);
        const std::string id = (*asked)["payload"]["properties"]["id"];
        ASSERT_EQ(e.client->post("/session/" + session + "/abort", nlohmann::json::object()).status, 200);
        auto gone = events.next_of(c.gone);
        ASSERT_TRUE(gone);
        // The closing event must carry the id of the request, since a client finds the prompt to
        // drop by it.
        EXPECT_EQ((*gone)["payload"]["properties"]["requestID"], id);
        EXPECT_EQ((*gone)["payload"]["properties"]["sessionID"], session);
        ASSERT_TRUE(events.next_of("session.idle"));
        answer.get();
        // The pending list must be empty as well, or a client that loads it later would show a
        // prompt nobody waits for.
        EXPECT_TRUE(e.client->get(c.list).json().empty());
    }
}

TEST(PromptRoad, EngineKilledMidTurnKeepsEveryStoredMessage)
{
    ScriptedEngine e{
        R"({"replies":[{"content":"Slow words arriving one by one until the engine is killed midway through.","chunk":3,"delay_ms":60}]})"};
    const auto session = e.new_session();
    {
        // The inner block ends the event reader and the pending prompt before the engine is
        // started again, so neither reaches into the new process.
        EventReader events{*e.client, "/global/event"};
        auto answer = e.prompt(session, "tell me a long story");
        int deltas = 0;
        // Twelve pieces of text make sure the answer is well under way before the kill. The bool
        // adds 1 for an update with a delta and 0 for one without.
        while (deltas < 12) {
            auto item = events.next_of("message.part.updated");
            ASSERT_TRUE(item);
            deltas += (*item)["payload"]["properties"].contains("delta");
        }
        // The pause gives the engine time to store some of the streamed text, which the check for
        // a non-empty text below depends on.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        e.engine->kill_hard();
        // Only the end of the request matters. wait() does not look at the result or rethrow an
        // exception, as get() would.
        answer.wait();
    }
    EXPECT_TRUE(e.start());
    auto messages = e.client->get("/session/" + session + "/message").json();
    // The prompt and the unfinished answer must both be there after the restart, although the turn
    // never completed.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["parts"][0]["text"], "tell me a long story");
    std::string kept;
    for (const auto &part : messages[1]["parts"])
        if (part["type"] == "text")
            kept = part["text"];
    // Needed next to the prefix check below, because an empty string is a beginning of any text
    // and would pass it.
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(std::string{"Slow words arriving one by one until the engine is killed midway through."}.rfind(kept, 0),
              0u)
        << kept;
    EXPECT_EQ(e.client->get("/session/" + session).json()["title"], "tell me a long story");
}

}  // namespace
