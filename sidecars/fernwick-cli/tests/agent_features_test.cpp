// The agent's features against the real engine and the scripted model: provider retries, usage
// figures, variants, the repeated-call check, subagents, the extra tools, work-tree snapshots,
// compaction and file mentions.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace fernwick::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Events from the global stream are wrapped: the event's own fields sit under payload.properties,
// beside envelope fields such as the directory. The result refers into the item passed in, so
// callers must keep that item alive while they use it. The tests do so by holding the event in a
// local variable.
const json &props(const json &item)
{
    return item["payload"]["properties"];
}

// Walks the whole conversation and overwrites the result at each match, so what remains is the
// final text part in message order, whoever wrote it. Parts flagged synthetic are passed over
// because they were not typed by the user or given by the model. A conversation without a plain
// text part gives an empty string.
std::string last_text(const json &messages)
{
    std::string text;
    for (const auto &message : messages)
        for (const auto &part : message["parts"])
            if (part["type"] == "text" && !part.value("synthetic", false))
                text = part["text"];
    return text;
}

// Drives one turn through two failures and a success, and follows it by its status events. The
// script is consumed in order: 429, then 503, then the answer, which is why three provider
// requests are expected for a single prompt.
TEST(ProviderRetry, RateLimitsAndServerErrorsAreRetriedWithStatus)
{
    ScriptedEngine e{R"({"replies":[
        {"error":{"status":429,"message":"Rate limit reached","retry_after_ms":3000}},
        {"error":{"status":503,"message":"Overloaded, try later","retry_after_ms":80}},
        {"content":"Third time lucky."}
    ]})"};
    const auto session = e.new_session();
    // The reader is opened before the prompt is sent, so that no status of the turn can go by
    // before anyone listens.
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "hello");
    std::vector<json> retries;
    // Reads status events until the session goes idle, keeping the retry ones. An idle status ends
    // the loop, so a turn that gave up early would leave too few retries and fail the count below.
    while (true) {
        auto item = events.next_of("session.status");
        ASSERT_TRUE(item);
        const auto &status = props(*item)["status"];
        if (status["type"] == "retry") {
            retries.push_back(status);
            if (retries.size() == 1) {
                // The retry state is also what the status list reports meanwhile (the first wait is
                // long enough for a loaded machine to read its event and ask before it ends).
                auto listed = e.client->get("/session/status").json();
                // Busy is accepted as well as retry, since the wait may already be over when the
                // list is fetched. What must not appear is a missing entry or an idle one.
                EXPECT_TRUE(listed[session]["type"] == "retry" || listed[session]["type"] == "busy");
            }
        }
        if (status["type"] == "idle")
            break;
    }
    ASSERT_EQ(retries.size(), 2u);
    // The attempt number names the try that is about to come, not the one that failed: after the
    // first call fails the status says 2, after the second it says 3.
    EXPECT_EQ(retries[0]["attempt"], 2);
    EXPECT_EQ(retries[0]["message"], "Rate limit reached");
    EXPECT_EQ(retries[1]["attempt"], 3);
    EXPECT_EQ(retries[1]["message"], "Overloaded, try later");
    // This tells an absolute time from a delay: a plain wait of 3000 would fall far below 1.6e12,
    // whereas milliseconds since the epoch have been above it since 2020.
    EXPECT_GT(retries[0]["next"].get<double>(), 1.6e12);  // a time in milliseconds
    auto result = answer.get().json();
    EXPECT_FALSE(result["info"].contains("error"));
    EXPECT_EQ(last_text(e.messages(session)), "Third time lucky.");
    EXPECT_EQ(e.requests().size(), 3u);
}

// Two engines in separate blocks, each with its own script. The first shows that a refused key
// costs one request, the second that a lasting server error is given up after a fixed number of
// tries and leaves the session idle.
TEST(ProviderRetry, ClientErrorsFailAtOnceAndRetriesEnd)
{
    {
        ScriptedEngine e{R"({"replies":[{"error":{"status":401,"message":"Invalid API key"}}]})"};
        const auto session = e.new_session();
        auto result = e.prompt(session, "hello").get().json();
        // The provider's own text is kept at the end of the message, behind a prefix saying that
        // the key was refused. The 500 case below passes the text on without a prefix.
        EXPECT_EQ(result["info"]["error"]["data"]["message"], "Scripted refused the API key: Invalid API key");
        EXPECT_EQ(e.requests().size(), 1u);
    }
    {
        // The repeat count of 20 is well above the eight calls expected, so it is the engine's own
        // limit that ends the turn and not the end of the script. The 5 ms hint keeps the seven
        // waits short.
        ScriptedEngine e{
            R"({"replies":[{"error":{"status":500,"message":"Still broken","retry_after_ms":5},"repeat":20}]})"};
        const auto session = e.new_session();
        auto result = e.prompt(session, "hello").get().json();
        EXPECT_EQ(result["info"]["error"]["data"]["message"], "Still broken");
        EXPECT_EQ(e.requests().size(), 8u);  // the first call and seven retries
        // The status list holds sessions that are doing something. An entry left behind after the
        // final failure would show the session as still working.
        EXPECT_EQ(e.client->get("/session/status").json().size(), 0u);
    }
}

// Checks the path of the usage figures from the provider's reply into the message record, the cost
// worked out from the model's prices, and the variant chosen in the prompt on its way out to the
// provider.
TEST(Usage, TokensCostAndVariantReachTheRecords)
{
    // Prices are per million tokens. The two variants differ on purpose: "deep" carries its own
    // effort setting, while "low" is an empty object and leaves the engine nothing but the name to
    // send.
    const json model = {{"cost", {{"input", 3.0}, {"output", 15.0}, {"cache_read", 0.3}, {"cache_write", 3.75}}},
                        {"variants", {{"deep", {{"reasoningEffort", "high"}}}, {"low", json::object()}}}};
    ScriptedEngine e{R"({"replies":[
        {"content":"Counted.","usage":{"input":1000,"output":200,"reasoning":50,"cache_read":300,"cache_write":100}},
        {"content":"Again."}
    ]})",
                     json::object(), model};
    const auto session = e.new_session();
    auto result = e.prompt(session, "count", {{"variant", "deep"}}).get().json();
    const auto &tokens = result["info"]["tokens"];
    // The provider's totals include their special shares, and the record splits them so that no
    // token is counted twice: input is 1000 - 300 read from cache - 100 written to it = 600, and
    // output is 200 - 50 reasoning = 150.
    EXPECT_EQ(tokens["input"], 600);
    EXPECT_EQ(tokens["output"], 150);
    EXPECT_EQ(tokens["reasoning"], 50);
    EXPECT_EQ(tokens["cache"]["read"], 300);
    EXPECT_EQ(tokens["cache"]["write"], 100);
    // 600 x 3 + (150 + 50) x 15 + 300 x 0.3 + 100 x 3.75 per million
    EXPECT_NEAR(result["info"]["cost"].get<double>(), (1800 + 3000 + 90 + 375) / 1e6, 1e-12);
    EXPECT_EQ(e.requests()[0]["reasoning_effort"], "high");
    // Message 0 is the user's prompt and message 1 the reply. The reply's last part closes the
    // step and repeats the token figures, so both places have to agree.
    auto finish = e.messages(session)[1]["parts"].back();
    EXPECT_EQ(finish["type"], "step-finish");
    EXPECT_EQ(finish["tokens"]["reasoning"], 50);

    // A variant without its own setting is sent by its name; no variant, no effort.
    e.prompt(session, "again", {{"variant", "low"}}).get();
    EXPECT_EQ(e.requests()[1]["reasoning_effort"], "low");
}

// The third call with the same tool and the same arguments is held back until the user answers.
// Reading a file raised no question for the first two calls, so the one awaited here comes from
// the repetition.
TEST(DoomLoop, ThreeIdenticalCallsAskWithoutAToolCall)
{
    // One string is pasted three times into the script, which makes the calls identical down to
    // their arguments. A differing argument would make them separate calls and the question would
    // not come.
    const std::string call = R"({"tool_calls":[{"name":"read","arguments":{"filePath":"README.md"}}]})";
    ScriptedEngine e{R"({"replies":[)" + call + "," + call + "," + call + R"(,{"content":"Stopped repeating."}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "read it");
    auto asked = events.next_of("permission.asked");
    ASSERT_TRUE(asked);
    const auto &request = props(*asked);
    EXPECT_EQ(request["permission"], "doom_loop");
    // Unlike an ordinary permission request, which points to its tool call by message and call ID,
    // this one has no such reference. The tool name is found in the patterns and the arguments in
    // the metadata instead.
    EXPECT_FALSE(request.contains("tool")) << request.dump();
    EXPECT_EQ(request["patterns"][0], "read");
    EXPECT_EQ(request["metadata"]["input"]["filePath"], "README.md");
    // The turn is blocked on this question, so the reply has to be posted before answer.get() is
    // called; the other way round the test would wait for a turn that cannot go on.
    ASSERT_EQ(
        e.client
            ->post("/session/" + session + "/permissions/" + request["id"].get<std::string>(), {{"response", "once"}})
            .status,
        200);
    answer.get();
    auto reads = tool_parts(e.messages(session), "read");
    // The held call is the same third part that later completes: approving once lets it run and
    // adds no further part.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[2]["state"]["status"], "completed");
    EXPECT_EQ(last_text(e.messages(session)), "Stopped repeating.");
}

// The counterpart of the test above, with the question answered by a rejection. The fourth
// scripted reply exists so that a turn which wrongly went on would be noticed.
TEST(DoomLoop, RejectingStopsTheTurn)
{
    const std::string call = R"({"tool_calls":[{"name":"list","arguments":{"path":"."}}]})";
    ScriptedEngine e{R"({"replies":[)" + call + "," + call + "," + call + R"(,{"content":"never"}]})"};
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "list");
    auto asked = events.next_of("permission.asked");
    ASSERT_TRUE(asked);
    e.client->post("/session/" + session + "/permissions/" + props(*asked)["id"].get<std::string>(),
                   {{"response", "reject"}});
    answer.get();
    auto lists = tool_parts(e.messages(session), "list");
    ASSERT_EQ(lists.size(), 3u);
    // The rejected call stays in the conversation as a failed part, so the record shows what was
    // stopped. Three requests in all mean that the model was not called again after the rejection.
    EXPECT_EQ(lists[2]["state"]["status"], "error");
    EXPECT_EQ(e.requests().size(), 3u);
}

// Reading a file also brings in the AGENTS.md lying in the same directory. The first read names it
// in its metadata and carries its text in the output, so that the model sees the instructions with
// the file.
TEST(Tools, ReadReportsInstructionFilesItLoaded)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"read","arguments":{"filePath":"src/main.txt"}}]},
        {"tool_calls":[{"name":"read","arguments":{"filePath":"src/main.txt","offset":1}}]},
        {"content":"done"}
    ]})"};
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the prompt runs. The session is created after it.
    std::ofstream{e.project / "src" / "AGENTS.md"} << "Use tabs in src.\n";
    const auto session = e.new_session();
    e.prompt(session, "read").get();
    auto reads = tool_parts(e.messages(session), "read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["state"]["metadata"]["loaded"], json::array({"src/AGENTS.md"}));
    EXPECT_NE(reads[0]["state"]["output"].get<std::string>().find("Use tabs in src."), std::string::npos);
    // Once per turn.
    EXPECT_EQ(reads[1]["state"]["metadata"]["loaded"], json::array());
}

// Watches one running command through its part updates. The one-second sleep between the two
// echoes leaves a stretch in which the output can hold the first line without the second, and at
// least one update must fall into it.
TEST(Tools, BashOutputStreamsIntoMetadataWhileRunning)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"bash","arguments":{"command":"echo first; sleep 1; echo second","description":"Prints two lines"}}]},
        {"content":"ran"}
    ]})",
                     {{"permission", {{"bash", "allow"}}}}};
    // The bash permission is set to allow in the configuration above, so the command starts
    // without a question that nobody here would answer.
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "run");
    bool saw_partial = false;
    while (true) {
        auto item = events.next_of("message.part.updated", std::chrono::seconds(60));
        ASSERT_TRUE(item);
        const auto &part = props(*item)["part"];
        if (part["type"] != "tool")
            continue;
        const auto &state = part["state"];
        if (state["status"] == "running" && state.contains("metadata")) {
            const auto output = state["metadata"].value("output", "");
            // Seeing both words at once would prove nothing about streaming, as the finished
            // output looks the same. Only an update with "first" and without "second" counts.
            if (output.find("first") != std::string::npos && output.find("second") == std::string::npos)
                saw_partial = true;
        }
        if (state["status"] == "completed") {
            EXPECT_EQ(state["metadata"]["output"], "first\nsecond\n");
            break;
        }
    }
    EXPECT_TRUE(saw_partial);
    answer.get();
}

// About 2 MB of paragraphs, each followed by a script and a style in changing letter case.
std::string scripts_page()
{
    // The opening and closing tags differ in case (SCRIPT with script, Style with STYLE), so a
    // converter has to match them without regard to case or it would swallow the paragraphs that
    // follow. The numbers let a test look for the first paragraph, 0, and the last, 24999.
    std::string page = "<html><body>";
    for (int i = 0; i < 25000; ++i)
        page += "<p>para " + std::to_string(i) + "</p><SCRIPT>var x = " + std::to_string(i) +
                ";</script><Style>.a{}</STYLE>";
    return page + "</body></html>";
}

// A one-connection-at-a-time HTTP server on loopback serving fixed answers by path.
class PageServer {
public:
    // Sets the socket up completely before the thread starts. Since listening begins before the
    // constructor returns, a fetch made straight afterwards waits in the queue even if the thread
    // has not reached accept yet.
    PageServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves the port at 0, which asks the system for a free one. Test
        // runs going on side by side therefore do not fight over a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // Reads the address back to learn which port the system chose; url() needs it, and it
        // arrives in network byte order, hence the ntohs.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_fd, 8);
        m_thread = std::thread{[this] { serve(); }};
    }
    // The order matters. The flag goes first so that a long send or the slow answer ends early,
    // then the shutdown wakes a thread blocked in accept, and the join comes last because serve()
    // uses the members until it returns. Destroying a thread that is still joinable would end the
    // process.
    ~PageServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    // Runs on the server's own thread and finishes one connection before accepting the next, so a
    // slow answer delays whoever comes after it. An unknown path gets no reply at all, just a
    // closed connection.
    void serve()
    {
        while (!m_stop) {
            // A negative result is also how the destructor's shutdown shows up here, and it ends
            // the thread.
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            std::string request{buffer, n > 0 ? static_cast<std::size_t>(n) : 0};
            // Takes the text between "GET " and the next space. For "GET /page HTTP/1.1" the
            // second space is at 9, so 9 - 4 = 5 characters from position 4 give "/page".
            const auto path = request.substr(4, request.find(' ', 4) - 4);
            // Writes the head and then the body. The length announced is that of the full body, so
            // the client can judge the size before reading it or notice that it was cut short.
            auto send = [&](const std::string &type, const std::string &body) {
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n";
                ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
                // A send may take fewer bytes than offered, so the position advances by what was
                // really sent. Working in pieces of 64 KiB also gives the loop a chance to see the
                // stop flag between them.
                for (std::size_t at = 0; at < body.size() && !m_stop;) {
                    const auto sent =
                        ::send(client, body.data() + at, std::min<std::size_t>(65536, body.size() - at), MSG_NOSIGNAL);
                    // A client that gives up halfway, as one may with the oversized page, makes
                    // the send fail. MSG_NOSIGNAL turns that into an error result; without it the
                    // signal for a broken connection would kill the whole test process.
                    if (sent <= 0)
                        break;
                    at += static_cast<std::size_t>(sent);
                }
            };
            if (path == "/page")
                send("text/html; charset=utf-8",
                     "<html><head><title>T</title><script>var hidden = 1;</script></head><body><h1>Release notes</h1>"
                     "<p>Version <strong>2</strong> is out &amp; ready.</p><ul><li>Faster</li><li><a "
                     "href=\"/more\">More</a></li></ul></body></html>");
            else if (path == "/scripts")
                send("text/html", scripts_page());
            else if (path == "/ampersands")
                send("text/html", "<p>start</p>" + std::string(2 * 1024 * 1024, '&') + "<p>end</p>");
            else if (path == "/big")
                send("text/plain", std::string(6 * 1024 * 1024, 'x'));
            else if (path == "/slow") {
                // Up to 40 x 100 ms = 4 s, well past the one-second timeout the test sets. The
                // wait is cut into slices so that the destructor does not have to sit through all
                // of it.
                for (int i = 0; i < 40 && !m_stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                send("text/plain", "late");
            }
            ::close(client);
        }
    }

    int m_fd{-1};
    int m_port{0};
    // Written by the thread that destroys the server and read by the serving one, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Five fetches in a single reply, two that succeed and three that must fail, each for its own
// reason: size, time and URL scheme. One failing does not keep the others from being recorded.
TEST(Tools, WebfetchConvertsPagesAndKeepsItsLimits)
{
    // Declared ahead of the engine and so destroyed after it, which keeps the server up for as
    // long as the engine may still be fetching.
    PageServer pages;
    const json calls = json::array({
        {{"name", "webfetch"}, {"arguments", {{"url", pages.url("/page")}, {"format", "markdown"}}}},
        {{"name", "webfetch"}, {"arguments", {{"url", pages.url("/page")}, {"format", "text"}}}},
        {{"name", "webfetch"}, {"arguments", {{"url", pages.url("/big")}}}},
        {{"name", "webfetch"}, {"arguments", {{"url", pages.url("/slow")}, {"timeout", 1}}}},
        {{"name", "webfetch"}, {"arguments", {{"url", "file:///etc/passwd"}}}},
    });
    // The reply script is built as JSON here instead of a literal because the URLs hold a port
    // known only at run time.
    json replies = json::array();
    replies.push_back({{"tool_calls", calls}});
    replies.push_back({{"content", "fetched"}});
    ScriptedEngine e{json{{"replies", replies}}.dump()};
    const auto session = e.new_session();
    e.prompt(session, "fetch").get();
    auto fetches = tool_parts(e.messages(session), "webfetch");
    // The parts are read by position below, in the order of the calls above, so the count is
    // asserted first; a missing one would otherwise put the indexes out of range.
    ASSERT_EQ(fetches.size(), 5u);
    const auto markdown = fetches[0]["state"]["output"].get<std::string>();
    // The same page is fetched twice to compare the formats: the heading, the bold mark and the
    // link syntax belong to markdown, while the text form of the same sentence has no asterisks.
    // The entity is decoded in both.
    EXPECT_NE(markdown.find("# Release notes"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("Version **2** is out & ready."), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("- [More](/more)"), std::string::npos) << markdown;
    // The word occurs in the page only inside the script in its head, so finding it would mean
    // that script source had leaked into the output.
    EXPECT_EQ(markdown.find("hidden"), std::string::npos);
    EXPECT_EQ(fetches[0]["state"]["input"]["format"], "markdown");
    const auto text = fetches[1]["state"]["output"].get<std::string>();
    EXPECT_NE(text.find("Version 2 is out & ready."), std::string::npos) << text;
    EXPECT_EQ(fetches[2]["state"]["status"], "error");
    // The error texts tell the limits apart. The 6 MiB body must fail for its size and the slow
    // page for its one-second timeout, not for some other reason that would also give an error
    // status.
    EXPECT_NE(fetches[2]["state"]["error"].get<std::string>().find("too large"), std::string::npos);
    EXPECT_EQ(fetches[3]["state"]["status"], "error");
    EXPECT_NE(fetches[3]["state"]["error"].get<std::string>().find("timed out"), std::string::npos);
    EXPECT_EQ(fetches[4]["state"]["status"], "error");
}

// Both pages are costly for a converter that searches the rest of the text again at each mark:
// 25000 scripts and styles in one, two million bare ampersands in the other. The ends are checked
// so that a result cut short does not pass.
TEST(Tools, WebfetchConvertsLargeHostilePagesWhole)
{
    PageServer pages;
    // The extra pair of braces around each call makes an array with one object in it. Here the
    // fetches are in separate replies, so the second starts after the model has received the first
    // result.
    const json replies = json::array({
        {{"tool_calls", {{{"name", "webfetch"}, {"arguments", {{"url", pages.url("/scripts")}}}}}}},
        {{"tool_calls",
          {{{"name", "webfetch"}, {"arguments", {{"url", pages.url("/ampersands")}, {"format", "text"}}}}}}},
        {{"content", "read"}},
    });
    ScriptedEngine e{json{{"replies", replies}}.dump()};
    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "fetch").get().status, 200);
    const auto fetches = tool_parts(e.messages(session), "webfetch");
    ASSERT_EQ(fetches.size(), 2u);
    const auto scripts = fetches[0]["state"].value("output", "");
    EXPECT_NE(scripts.find("para 0"), std::string::npos);
    // The last paragraph comes after 24999 script and style pairs, so finding it shows that none
    // of them was left open and took the rest of the page with it.
    EXPECT_NE(scripts.find("para 24999"), std::string::npos);
    EXPECT_EQ(scripts.find("var x"), std::string::npos);
    const auto ampersands = fetches[1]["state"].value("output", "");
    // None of these ampersands begins an entity, so there is nothing to decode. The output has to
    // begin and end exactly with the two paragraphs, with no blank space around them.
    EXPECT_EQ(ampersands.substr(0, 5), "start");
    EXPECT_EQ(ampersands.substr(ampersands.size() - 3), "end");
}

// Three patches in one turn, in an order that matters: the first creates the file the second
// deletes, and the third must fail without leaving a trace.
TEST(Tools, ApplyPatchAddsUpdatesMovesAndDeletes)
{
    // Covers an added file, an update that also moves the file, and an update with an anchor. The
    // text after @@ names a line to search from; in README.md a blank line stands between "# Demo"
    // and the line to change, so the match need not follow the anchor directly.
    const std::string patch =
        "*** Begin Patch\n"
        "*** Add File: docs/new.md\n+# New\n+text\n"
        "*** Update File: src/main.txt\n*** Move to: src/renamed.txt\n@@\n one\n-two\n+TWO\n three\n"
        "*** Update File: README.md\n@@ # Demo\n-A small project.\n+A small, patched project.\n"
        "*** End Patch\n";
    const std::string second = "*** Begin Patch\n*** Delete File: docs/new.md\n*** End Patch";
    // The good part comes first on purpose. If files were written as they were parsed, made.txt
    // would exist by the time the second section turned out not to match.
    const std::string broken =
        "*** Begin Patch\n*** Add File: made.txt\n+x\n*** Update File: README.md\n@@\n-no such line\n+y\n*** End Patch";
    json replies = json::array({
        {{"tool_calls", {{{"name", "apply_patch"}, {"arguments", {{"patchText", patch}}}}}}},
        {{"tool_calls", {{{"name", "apply_patch"}, {"arguments", {{"patchText", second}}}}}}},
        {{"tool_calls", {{{"name", "apply_patch"}, {"arguments", {{"patchText", broken}}}}}}},
        {{"content", "patched"}},
    });
    ScriptedEngine e{json{{"replies", replies}}.dump(), {{"permission", {{"edit", "allow"}}}}};
    const auto session = e.new_session();
    e.prompt(session, "patch").get();
    // The first line and the third are context, which must survive unchanged around the replaced
    // one, and the old path must be gone once the move is done.
    EXPECT_EQ(read_file(e.project / "src" / "renamed.txt"), "one\nTWO\nthree\n");
    EXPECT_FALSE(fs::exists(e.project / "src" / "main.txt"));
    EXPECT_EQ(read_file(e.project / "README.md"), "# Demo\n\nA small, patched project.\n");
    EXPECT_FALSE(fs::exists(e.project / "docs" / "new.md"));
    EXPECT_FALSE(fs::exists(e.project / "made.txt"));  // the broken patch changed nothing

    auto patches = tool_parts(e.messages(session), "apply_patch");
    ASSERT_EQ(patches.size(), 3u);
    const auto files = patches[0]["state"]["metadata"]["files"];
    // There is one entry for each file section of the patch. The update with a move is a single
    // entry of type "move" under its new path, not a deletion plus an addition.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["type"], "add");
    EXPECT_EQ(files[0]["relativePath"], "docs/new.md");
    EXPECT_EQ(files[0]["after"], "# New\ntext\n");
    // Counts are lines: "# New" and "text" make two additions. Deleting the same file later
    // reports the same two lines as deletions.
    EXPECT_EQ(files[0]["additions"], 2);
    EXPECT_EQ(files[1]["type"], "move");
    EXPECT_EQ(files[1]["relativePath"], "src/renamed.txt");
    EXPECT_EQ(files[1]["before"], "one\ntwo\nthree\n");
    EXPECT_EQ(files[1]["additions"], 1);
    EXPECT_EQ(files[1]["deletions"], 1);
    EXPECT_EQ(files[2]["type"], "update");
    const auto deleted = patches[1]["state"]["metadata"]["files"][0];
    EXPECT_EQ(deleted["type"], "delete");
    EXPECT_EQ(deleted["deletions"], 2);
    EXPECT_EQ(patches[2]["state"]["status"], "error");
    // The line that could not be found is quoted in the error, which gives the model something to
    // correct its patch by.
    EXPECT_NE(patches[2]["state"]["error"].get<std::string>().find("no such line"), std::string::npos);
}

// A change waits for approval; meanwhile the user edits the file (or makes it). The approved change
// writes nothing over the user's text and tells the model to read the file again.
TEST(Tools, AFileChangedWhileItsChangeWaitsForApprovalKeepsTheNewText)
{
    // Puts the opening and closing markers around a patch body. The body has to end in a newline,
    // or the closing marker would be joined to its last line.
    const auto patch = [](const std::string &body) { return "*** Begin Patch\n" + body + "*** End Patch"; };
    // One way of changing a file: the label shown when a check fails, the tool call put into the
    // script, and the path, relative to the project, that the user edits in the meantime.
    struct Case {
        const char *what;
        json call;
        std::string file;
    };
    const auto tool = [](const char *name, json arguments) {
        return json{{"name", name}, {"arguments", std::move(arguments)}};
    };
    // The order is relied on three times: for the scripted replies, for the questions as they
    // arrive, and for matching the parts to the cases at the end. The first three touch files that
    // exist beforehand, the last one a file that does not.
    const std::vector<Case> cases{
        {"edit", tool("edit", {{"filePath", "src/main.txt"}, {"oldString", "two"}, {"newString", "2"}}),
         "src/main.txt"},
        {"write", tool("write", {{"filePath", "README.md"}, {"content", "# Replaced\n"}}), "README.md"},
        {"patch update",
         tool("apply_patch", {{"patchText", patch("*** Update File: notes.txt\n@@\n one\n-two\n+TWO\n")}}),
         "notes.txt"},
        {"patch add", tool("apply_patch", {{"patchText", patch("*** Add File: docs/new.md\n+# New\n")}}),
         "docs/new.md"},
    };
    json replies = json::array();
    // Each call gets a reply of its own, so the next change is proposed after the previous one has
    // been settled and the questions come one at a time.
    for (const auto &item : cases)
        replies.push_back({{"tool_calls", json::array({item.call})}});
    replies.push_back({{"content", "done"}});
    ScriptedEngine e{json{{"replies", replies}}.dump()};
    // Written after the engine has set up its project and before the prompt, as the patch for this
    // file has to match its lines when it is first checked.
    std::ofstream{e.project / "notes.txt"} << "one\ntwo\nthree\n";
    const auto session = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(session, "change the files");
    // The steps must stay in this order. The question shows that the change was worked out against
    // the old text, the user's text then replaces it, and the approval comes last; writing after
    // the approval would race with the tool.
    for (const auto &item : cases) {
        auto asked = events.next_of("permission.asked");
        ASSERT_TRUE(asked) << item.what;
        const auto file = e.project / item.file;
        // The added file's directory may not exist yet at this point. For the other cases the call
        // finds the directory and does nothing.
        fs::create_directories(file.parent_path());
        std::ofstream{file} << "the user's own text\n";
        ASSERT_EQ(e.client
                      ->post("/session/" + session + "/permissions/" + props(*asked)["id"].get<std::string>(),
                             {{"response", "once"}})
                      .status,
                  200)
            << item.what;
    }
    answer.get();
    // Gathered across tool names because the cases use three different tools, while tool_parts
    // takes a single name. Conversation order makes parts[k] belong to cases[k].
    std::vector<json> parts;
    for (const auto &message : e.messages(session))
        for (const auto &part : message["parts"])
            if (part["type"] == "tool")
                parts.push_back(part);
    ASSERT_EQ(parts.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(read_file(e.project / cases[k].file), "the user's own text\n") << cases[k].what;
        EXPECT_EQ(parts[k]["state"]["status"], "error") << cases[k].what;
        // The path is part of the expected text, so an error about some other file, or a failed
        // match in the patch, does not pass for this one.
        EXPECT_NE(parts[k]["state"].value("error", "").find(cases[k].file + " changed on disk while"),
                  std::string::npos)
            << cases[k].what << ": " << parts[k]["state"].dump();
    }
    // Four failed changes do not end the turn: the model gets the errors and gives its closing
    // answer.
    EXPECT_EQ(last_text(e.messages(session)), "done");
}

// Parent and child draw on the same script in the order of their calls: the parent delegates, the
// child writes and then reports, and the parent closes. The parent's prompt stays open until the
// child is done, so the child's question must be answered from here.
TEST(Subagents, TaskRunsAChildSessionWhosePermissionsReachTheParent)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"task","arguments":{"description":"Write the notes","prompt":"Create notes.md","subagent_type":"general"}}]},
        {"tool_calls":[{"name":"write","arguments":{"filePath":"notes.md","content":"from the child\n"}}]},
        {"content":"Child finished the notes."},
        {"content":"Parent saw the child finish."}
    ]})"};
    const auto parent = e.new_session();
    EventReader events{*e.client, "/global/event"};
    auto answer = e.prompt(parent, "delegate");

    // The task part names the child session before the child asks anything.
    std::string child;
    // Part updates are read until the running task part carries a session ID. The test needs the
    // ID now, since it compares the coming question with it and posts the approval under the
    // child's path.
    while (child.empty()) {
        auto item = events.next_of("message.part.updated");
        ASSERT_TRUE(item);
        const auto &part = props(*item)["part"];
        if (part["type"] == "tool" && part["tool"] == "task" && part["state"].contains("metadata") &&
            part["state"]["metadata"].contains("sessionId"))
            child = part["state"]["metadata"]["sessionId"];
    }
    auto asked = events.next_of("permission.asked");
    ASSERT_TRUE(asked);
    const auto &request = props(*asked);
    // The request belongs to the child session, yet it arrives on the same global stream. Writing
    // a file is asked for under the permission named "edit".
    EXPECT_EQ(request["sessionID"], child);
    EXPECT_EQ(request["permission"], "edit");
    // The card finds the child's waiting tool call through the request's tool reference.
    const auto waiting =
        e.client->get("/session/" + child + "/message/" + request["tool"]["messageID"].get<std::string>()).json();
    // The tool reference in the request has a message ID and a call ID. Both are needed: the first
    // leads to the message, the second picks the call within it.
    bool found = false;
    for (const auto &part : waiting["parts"])
        found =
            found || (part["type"] == "tool" && part["callID"] == request["tool"]["callID"] && part["tool"] == "write");
    EXPECT_TRUE(found);
    ASSERT_EQ(
        e.client->post("/session/" + child + "/permissions/" + request["id"].get<std::string>(), {{"response", "once"}})
            .status,
        200);
    auto result = answer.get();
    ASSERT_EQ(result.status, 200);

    EXPECT_EQ(e.client->get("/session/" + child).json()["parentID"], parent);
    EXPECT_EQ(e.client->get("/session/" + parent + "/children").json()[0]["id"], child);
    auto tasks = tool_parts(e.messages(parent), "task");
    ASSERT_EQ(tasks.size(), 1u);
    const auto &state = tasks[0]["state"];
    EXPECT_EQ(state["status"], "completed");
    EXPECT_EQ(state["metadata"]["sessionId"], child);
    // The summary lists the child's tool calls, one here, so that a view of the parent can show
    // what was done without loading the child. The child's final text reaches the parent's model
    // through the output.
    ASSERT_EQ(state["metadata"]["summary"].size(), 1u);
    EXPECT_EQ(state["metadata"]["summary"][0]["tool"], "write");
    EXPECT_EQ(state["metadata"]["summary"][0]["state"]["title"], "notes.md");
    EXPECT_NE(state["output"].get<std::string>().find("Child finished the notes."), std::string::npos);
    EXPECT_EQ(read_file(e.project / "notes.md"), "from the child\n");
    EXPECT_EQ(last_text(e.messages(parent)), "Parent saw the child finish.");
    // The child was not offered the task tool.
    const auto requests = e.requests();
    // Request 0 is the parent's first call and request 1 the child's. Without the task tool on
    // offer the child has no means of delegating in turn.
    bool child_had_task = false;
    for (const auto &tool : requests[1]["tools"])
        child_had_task = child_had_task || tool["function"]["name"] == "task";
    EXPECT_FALSE(child_had_task);
}

TEST(Subagents, AChildThatStopsWithAnErrorFailsTheTaskWithItsMessage)
{
    // The child's model refuses the key: the task fails with the child's error, and the parent's
    // model hears of it and goes on.
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"task","arguments":{"description":"Read it","prompt":"Read notes","subagent_type":"general"}}]},
        {"error":{"status":401,"message":"Invalid API key"}},
        {"content":"Parent saw the failure."}
    ]})"};
    const auto session = e.new_session();
    // The parent's turn counts as successful although its child failed: the error belongs to the
    // task part and does not spread to the parent's own answer.
    ASSERT_EQ(e.prompt(session, "delegate").get().status, 200);
    auto tasks = tool_parts(e.messages(session), "task");
    ASSERT_EQ(tasks.size(), 1u);
    const auto &state = tasks[0]["state"];
    EXPECT_EQ(state["status"], "error");
    // Two layers are joined here: the sentence added by the task tool and the child's full error,
    // which itself contains the provider's message.
    EXPECT_EQ(state["error"], "The subagent stopped with an error: Scripted refused the API key: Invalid API key");
    EXPECT_EQ(last_text(e.messages(session)), "Parent saw the failure.");
}

// The script has just one reply after the task call, meant for the parent. The unknown type is
// turned down as a failed tool call that names it, and the turn goes on.
TEST(Subagents, UnknownAgentTypeIsAToolError)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"task","arguments":{"description":"x","prompt":"y","subagent_type":"wizard"}}]},
        {"content":"ok"}
    ]})"};
    const auto session = e.new_session();
    e.prompt(session, "delegate").get();
    auto tasks = tool_parts(e.messages(session), "task");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["state"]["status"], "error");
    EXPECT_NE(tasks[0]["state"]["error"].get<std::string>().find("wizard"), std::string::npos);
}

// Two turns change three files, two through a shell command that no file tool knows about and one
// through the write tool. The test then walks through undo and redo and checks the disk, the
// session's diff and its counts at each stage.
TEST(Snapshots, ChangesByShellCommandsAreReviewedRevertedAndRestored)
{
    ScriptedEngine e{R"({"replies":[
        {"tool_calls":[{"name":"bash","arguments":{"command":"printf 'made\n' > made-by-bash.txt && printf 'one\nTWO\nthree\n' > src/main.txt","description":"Changes files"}}]},
        {"content":"Changed by the shell."},
        {"tool_calls":[{"name":"write","arguments":{"filePath":"second.txt","content":"second turn\n"}}]},
        {"content":"Wrote the second file."}
    ]})",
                     {{"permission", {{"bash", "allow"}, {"edit", "allow"}}}}};
    const auto session = e.new_session();
    // Asks the project's own repository for its state. If git cannot be started the text stays
    // empty, and the checks that look for entries in it fail.
    const auto git_status = [&] {
        auto out = run_engine(e.home.path(), {"--version"});  // keeps the environment of the tests
        (void)out;
        std::string command = "git -C '" + e.project.string() + "' status --porcelain";
        std::string text;
        if (FILE *pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            // The buffer is small, so a long line can arrive in pieces. They are simply joined,
            // and reading goes on until git closes its output.
            while (std::fgets(buffer, sizeof buffer, pipe))
                text += buffer;
            ::pclose(pipe);
        }
        return text;
    };
    e.prompt(session, "change files with the shell").get();
    e.prompt(session, "write another").get();

    auto messages = e.messages(session);
    const auto &first_user = messages[0]["info"];
    ASSERT_EQ(first_user["role"], "user");
    const auto diffs = first_user["summary"]["diffs"];
    // The diffs on a user message cover that message's turn alone, two files here, whereas the
    // session's diff further down covers both turns and has three.
    ASSERT_EQ(diffs.size(), 2u) << diffs.dump();
    // Keyed by file name so that the checks do not depend on the order in which the diffs are
    // listed.
    std::map<std::string, json> by_file;
    for (const auto &entry : diffs)
        by_file[entry["file"]] = entry;
    EXPECT_EQ(by_file["made-by-bash.txt"]["after"], "made\n");
    // A file that did not exist before the turn has an empty text as its earlier state.
    EXPECT_EQ(by_file["made-by-bash.txt"]["before"], "");
    EXPECT_EQ(by_file["src/main.txt"]["before"], "one\ntwo\nthree\n");
    EXPECT_EQ(by_file["src/main.txt"]["additions"], 1);
    EXPECT_EQ(e.client->get("/session/" + session + "/diff").json().size(), 3u);
    // The session's counts (its list row, its change count) follow what its diff holds.
    const auto counted_files = [&] { return e.client->get("/session/" + session).json()["summary"]["files"]; };
    EXPECT_EQ(counted_files(), 3);

    // Undo both turns, redo, then undo only the second.
    ASSERT_EQ(e.client->post("/session/" + session + "/revert", {{"messageID", first_user["id"]}}).status, 200);
    EXPECT_FALSE(fs::exists(e.project / "made-by-bash.txt"));
    EXPECT_FALSE(fs::exists(e.project / "second.txt"));
    EXPECT_EQ(read_file(e.project / "src" / "main.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(e.client->get("/session/" + session + "/diff").json().size(), 0u);
    EXPECT_EQ(counted_files(), 0);
    EXPECT_EQ(e.client->get("/session/" + session).json()["summary"]["additions"], 0);
    // The reverted state is kept until it is redone, so this brings back the files of both turns
    // together, including the one that the undo had deleted.
    ASSERT_EQ(e.client->post("/session/" + session + "/unrevert", json::object()).status, 200);
    EXPECT_EQ(read_file(e.project / "made-by-bash.txt"), "made\n");
    EXPECT_EQ(read_file(e.project / "second.txt"), "second turn\n");
    EXPECT_EQ(counted_files(), 3);

    // Each user message overwrites the one before, so the loop ends with the ID of the last, which
    // is the second turn's.
    std::string second_user;
    for (const auto &message : messages)
        if (message["info"]["role"] == "user")
            second_user = message["info"]["id"];
    ASSERT_EQ(e.client->post("/session/" + session + "/revert", {{"messageID", second_user}}).status, 200);
    EXPECT_FALSE(fs::exists(e.project / "second.txt"));
    EXPECT_EQ(read_file(e.project / "made-by-bash.txt"), "made\n");
    // Three files less the one from the second turn leaves two. The first turn's files must stay
    // untouched on disk as well.
    EXPECT_EQ(e.client->get("/session/" + session + "/diff").json().size(), 2u);
    EXPECT_EQ(counted_files(), 2);
    ASSERT_EQ(e.client->post("/session/" + session + "/unrevert", json::object()).status, 200);
    EXPECT_TRUE(fs::exists(e.project / "second.txt"));

    // The project's own repository saw nothing but the files in its work tree.
    const auto status = git_status();
    EXPECT_NE(status.find("?? made-by-bash.txt"), std::string::npos) << status;
    EXPECT_NE(status.find(" M src/main.txt"), std::string::npos) << status;
    // The snapshots are stored under the home directory, apart from the project and its
    // repository.
    EXPECT_TRUE(fs::exists(e.home.path() / ".local/share/velmor/fernwick/snapshot"));
}

// Covers the two ways into an automatic summary. In the second turn the usage reported earlier
// triggers it ahead of the call; in the third the provider refuses the call first and the summary
// follows.
TEST(Compaction, SummaryBeforeTheContextIsFullAndOnOverflow)
{
    // The first reply reports 9500 + 10 = 9510 tokens. With 1000 kept for output that makes 10510,
    // over the window of 10000, so the next question cannot simply be added.
    const json model = {{"limit", {{"context", 10000}, {"output", 1000}}}};
    ScriptedEngine e{R"({"replies":[
        {"content":"First answer.","usage":{"input":9500,"output":10}},
        {"content":"SUMMARY: the user asked twice."},
        {"content":"Second answer."},
        {"error":{"status":400,"message":"This model's maximum context length is 10000 tokens."}},
        {"content":"SUMMARY TWO."},
        {"content":"Third answer."}
    ]})",
                     json::object(), model};
    const auto session = e.new_session();
    e.prompt(session, "first question").get();
    // Opened after the first turn, so the compaction event read below belongs to the second.
    EventReader events{*e.client, "/global/event"};
    auto second = e.prompt(session, "second question").get().json();
    EXPECT_FALSE(second["info"].contains("error"));
    auto compacted = events.next_of("session.compacted");
    ASSERT_TRUE(compacted);
    EXPECT_EQ(props(*compacted)["auto"], true);

    auto requests = e.requests();
    // One call for the first question, one for the summary and one for the second question.
    ASSERT_EQ(requests.size(), 3u);
    // The summary request asks for one, with the whole conversation before it.
    const auto &summary_request = requests[1]["messages"];
    EXPECT_NE(summary_request.back()["content"].get<std::string>().find("summary"), std::string::npos);
    // The next call starts from the summary and the question of its turn.
    const auto &after = requests[2]["messages"];
    // The old exchange is gone. After the leading message come a fixed question, the summary as
    // the assistant's answer to it, and the user's new question, so the model sees an ordinary
    // alternating conversation.
    ASSERT_EQ(after.size(), 4u) << after.dump(1);
    EXPECT_EQ(after[1]["content"], "What did we do so far?");
    EXPECT_EQ(after[2]["role"], "assistant");
    EXPECT_EQ(after[2]["content"], "SUMMARY: the user asked twice.");
    EXPECT_EQ(after[3]["content"], "second question");

    // A provider refusing the length gets a summary and the same step again.
    auto third = e.prompt(session, "third question").get().json();
    EXPECT_FALSE(third["info"].contains("error")) << third.dump();
    requests = e.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[5]["messages"][2]["content"], "SUMMARY TWO.");
    EXPECT_EQ(last_text(e.messages(session)), "Third answer.");
    // Summary messages carry a flag, and those without it count as false. The older summary stays
    // in the stored conversation beside the newer one, hence two.
    int summaries = 0;
    for (const auto &message : e.messages(session))
        summaries += message["info"].value("summary", false);
    EXPECT_EQ(summaries, 2);
}

// The same mechanism started by the client, with the model named in the request. Nothing is asked
// afterwards, so the summary is the last text until the next prompt.
TEST(Compaction, SummarizeOnRequest)
{
    ScriptedEngine e{R"({"replies":[{"content":"Answer."},{"content":"The summary."},{"content":"After."}]})"};
    const auto session = e.new_session();
    e.prompt(session, "question").get();
    auto done = e.client->post("/session/" + session + "/summarize", {{"providerID", "scripted"}, {"modelID", "test"}});
    ASSERT_EQ(done.status, 200) << done.body;
    auto messages = e.messages(session);
    // The question and its answer, then a user-side message whose part marks the compaction, then
    // the summary. The originals stay stored; they are left out of what is sent to the model.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["parts"][0]["type"], "compaction");
    EXPECT_TRUE(messages[3]["info"]["summary"].get<bool>());
    EXPECT_EQ(last_text(messages), "The summary.");
    e.prompt(session, "next").get();
    const auto last = e.requests().back()["messages"];
    ASSERT_EQ(last.size(), 4u) << last.dump(1);
    EXPECT_EQ(last[2]["content"], "The summary.");
    EXPECT_EQ(last[3]["content"], "next");
}

TEST(Compaction, AModelOfUnknownWindowIsNamedOnceWhenTheConversationGrowsLong)
{
    // A provider that names no context window never has the session summarised by itself: the user
    // hears it once, and the session goes on. With a known window nothing is said.
    const struct {
        // The label for failures, the model settings handed to the engine, and the number of
        // notices expected in the whole conversation.
        const char *what;
        json model_entry;
        std::size_t notices;
    } cases[] = {
        {"unknown window", json::object(), 1},
        {"known window", {{"limit", {{"context", 1000000}, {"output", 1000}}}}, 0},
    };
    for (const auto &c : cases) {
        ScriptedEngine e{R"({"replies":[{"content":"First."},{"content":"Second."}]})", json::object(), c.model_entry};
        const auto session = e.new_session();
        // 420 x 1024 = 430,080 letters. Even at a token for every letter this stays under the
        // known window of 1,000,000, so the second case has no reason for a notice or a summary.
        ASSERT_EQ(e.prompt(session, std::string(420 * 1024, 'w')).get().status, 200) << c.what;
        ASSERT_EQ(e.prompt(session, "and again").get().status, 200) << c.what;
        // The notice is a synthetic text part, the kind last_text skips, so it is counted by its
        // flag and a phrase from its text. The second prompt is there to show that it is not
        // repeated.
        std::size_t notices = 0;
        for (const auto &message : e.messages(session))
            for (const auto &part : message["parts"])
                if (part["type"] == "text" && part.value("synthetic", false) &&
                    part["text"].get<std::string>().find("compact the session") != std::string::npos)
                    ++notices;
        EXPECT_EQ(notices, c.notices) << c.what;
        // The notice is the user's, not the model's: no call carries it.
        for (const auto &request : e.requests())
            EXPECT_EQ(request["messages"].dump().find("compact the session"), std::string::npos) << c.what;
        // Two prompts and two calls: a summary made behind the user's back would have added a
        // third and used up the second reply.
        ASSERT_EQ(e.requests().size(), 2u) << c.what;
    }
}

TEST(Mentions, FileUrlsArePercentDecoded)
{
    ScriptedEngine e{R"({"replies":[{"content":"seen"}]})"};
    // Pairs of the name on disk and its form in a URL. The names are picked for characters with a
    // meaning there: a bare ? would start the query, a bare # the fragment, and a bare % an
    // escape.
    const std::vector<std::pair<std::string, std::string>> files = {{"with space.txt", "with%20space.txt"},
                                                                    {"what?.txt", "what%3F.txt"},
                                                                    {"hash#1.txt", "hash%231.txt"},
                                                                    {"说明.txt", "%E8%AF%B4%E6%98%8E.txt"},
                                                                    {"100%.txt", "100%25.txt"}};
    json parts = json::array({{{"type", "text"}, {"text", "look"}}});
    for (const auto &[name, encoded] : files) {
        std::ofstream{e.project / name} << "content of " << name << "\n";
        // One file also gets a real query with a line range. The URL then has an encoded question
        // mark in its name and a plain one after it, so the query must be split off before the
        // name is decoded. The file has one line, which the range covers.
        parts.push_back(
            {{"type", "file"},
             {"mime", "text/plain"},
             {"filename", name},
             {"url", "file://" + e.project.string() + "/" + encoded + (name == "what?.txt" ? "?start=1&end=1" : "")}});
    }
    const auto session = e.new_session();
    e.prompt_parts(session, parts).get();
    // The mentions are sent in the first request, within the text of the user's message. Each
    // file's content includes its own name, so a mix-up between files would show.
    const auto sent = e.requests()[0]["messages"].back()["content"].get<std::string>();
    for (const auto &[name, encoded] : files)
        EXPECT_NE(sent.find("content of " + name), std::string::npos) << name << "\n" << sent;
}

// No prompt is sent, so the reply list is empty. The file is changed on disk without a commit, and
// the answer carries the difference both as text and split into hunks.
TEST(Files, ReadGivesTheDifferenceFromTheLastCommit)
{
    ScriptedEngine e{R"({"replies":[]})"};
    std::ofstream{e.project / "src" / "main.txt"} << "one\n2\nthree\n";
    auto changed = e.client->get("/file/content?path=src/main.txt").json();
    ASSERT_TRUE(changed.contains("patch")) << changed.dump();
    EXPECT_NE(changed["diff"].get<std::string>().find("-two\n+2\n"), std::string::npos);
    const auto &hunk = changed["patch"]["hunks"][0];
    EXPECT_EQ(hunk["oldStart"], 1);
    EXPECT_EQ(hunk["lines"], json::array({" one", "-two", "+2", " three"}));
    auto unchanged = e.client->get("/file/content?path=README.md").json();
    EXPECT_FALSE(unchanged.contains("diff"));
}

// One shell outlives several connections. Each block closes its socket at the end while the
// terminal keeps running, and the next one connects with a different choice of what to replay.
TEST(Terminals, ReconnectChoosesWhatIsReplayed)
{
    ScriptedEngine e{R"({"replies":[]})"};
    auto created = e.client->post("/pty", {{"command", "/bin/sh"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["id"];
    {
        WebSocketClient socket{*e.client, "/pty/" + id + "/connect"};
        ASSERT_TRUE(socket.connected());
        // The sum is worked out by the shell, so "first-2" can come only from the command's
        // output. The terminal's echo of the typed line reads "first-$((1+1))" and does not match.
        socket.send("echo first-$((1+1))\n");
        ASSERT_TRUE(socket.read_until("first-2", std::chrono::seconds(60)));
    }
    // The cursor reported now marks everything seen so far.
    const std::uint64_t cursor = e.client->get("/pty/" + id).json()["cursor"];
    EXPECT_GT(cursor, 0u);
    {
        // Replay off: only what the terminal prints from now on arrives.
        WebSocketClient socket{*e.client, "/pty/" + id + "/connect?replay=0"};
        ASSERT_TRUE(socket.connected());
        socket.send("echo second-$((1+2))\n");
        std::string seen;
        // Whatever arrived up to the match is collected in seen, so the check below covers text
        // that a replay would have sent ahead of the new output.
        ASSERT_TRUE(socket.read_until("second-3", std::chrono::seconds(60), &seen));
        EXPECT_EQ(seen.find("first-2"), std::string::npos) << seen;
    }
    {
        // From the cursor: the second command's output, not the first's.
        WebSocketClient socket{*e.client, "/pty/" + id + "/connect?cursor=" + std::to_string(cursor)};
        ASSERT_TRUE(socket.connected());
        std::string seen;
        // Nothing is typed on this connection, so the second result can come only from the replay.
        // It was printed after the cursor was taken, the first one before.
        ASSERT_TRUE(socket.read_until("second-3", std::chrono::seconds(60), &seen));
        EXPECT_EQ(seen.find("first-2"), std::string::npos) << seen;
    }
    {
        // Without a choice, everything kept.
        WebSocketClient socket{*e.client, "/pty/" + id + "/connect"};
        std::string seen;
        ASSERT_TRUE(socket.read_until("second-3", std::chrono::seconds(60), &seen));
        EXPECT_NE(seen.find("first-2"), std::string::npos) << seen;
    }
    WebSocketClient bad{*e.client, "/pty/" + id + "/connect?cursor=abc"};
    // A cursor that is not a number refuses the connection instead of falling back to a full
    // replay.
    EXPECT_FALSE(bad.connected());
}

// The start command runs in the new work tree after it has been created, and its result is
// reported by an event. One project goes through a failing command and then a working one.
TEST(Workspaces, AFailingStartCommandIsReportedAsFailed)
{
    ScriptedEngine e{R"({"replies":[]})"};
    const auto project = e.client->get("/project/current").json();
    // The command writes to both output streams and ends with code 4, so that the report can be
    // checked for the code and for the text from the error stream.
    ASSERT_EQ(e.client
                  ->request("PATCH", "/project/" + project["id"].get<std::string>(),
                            json{{"commands", {{"start", "echo preparing; echo broken >&2; exit 4"}}}}.dump())
                  .status,
              200);
    EventReader events{*e.client, "/global/event"};
    auto created = e.client->post("/experimental/worktree", {{"name", "feature-x"}});
    // Creation itself succeeds even though the command will fail, so a client has to watch the
    // events to learn how the start went.
    ASSERT_EQ(created.status, 200) << created.body;
    auto failed = events.next_of("worktree.failed", std::chrono::seconds(60));
    ASSERT_TRUE(failed);
    // The directory is part of the event's envelope, outside the payload, so it is read from the
    // item directly and not through props().
    EXPECT_EQ((*failed)["directory"], created.json()["directory"]);
    const std::string message = props(*failed)["message"];
    EXPECT_NE(message.find("exit code 4"), std::string::npos) << message;
    EXPECT_NE(message.find("broken"), std::string::npos) << message;

    // Replaces the stored command with one that succeeds. The next work tree then shows that the
    // earlier failure does not stick to the project.
    ASSERT_EQ(e.client
                  ->request("PATCH", "/project/" + project["id"].get<std::string>(),
                            json{{"commands", {{"start", "true"}}}}.dump())
                  .status,
              200);
    auto second = e.client->post("/experimental/worktree", {{"name", "feature-y"}});
    ASSERT_EQ(second.status, 200) << second.body;
    auto ready = events.next_of("worktree.ready", std::chrono::seconds(60));
    ASSERT_TRUE(ready);
    EXPECT_EQ(props(*ready)["name"], "feature-y");
}

}  // namespace
