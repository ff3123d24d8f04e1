// MCP servers in the real engine: a small server written with the official TypeScript SDK, run by
// `node` over standard input and output and over streamable HTTP; status, connect and disconnect,
// its tools offered to the scripted model and run under the permission rules.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fernwick::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string test_server()
{
    return (source_dir() / "sidecars" / "fernwick-cli" / "tests" / "mcp_test_server.mjs").string();
}

// A loaded machine can take seconds to start node and the SDK; the limit only catches a server that hangs.
json stdio_entry(const std::string &mode = "stdio")
{
    // The mode is the argument after the script path, the same place where HttpServer passes
    // "http". The timeout is in milliseconds, so 60'000 is one minute.
    return {{"type", "local"}, {"command", {"node", test_server(), mode}}, {"timeout", 60'000}};
}
// A complete entry that is merely switched off, so a later connect request has a working command
// to start.
json off_entry()
{
    auto entry = stdio_entry();
    entry["enabled"] = false;
    return entry;
}

// The test server in HTTP mode, on a port it reports through a file.
class HttpServer {
public:
    // Starts node in a child process and polls the port file until a number can be read. If the
    // child exits first or the two minutes pass, the port stays 0, so a test must assert port()
    // before it uses url().
    HttpServer(const fs::path &folder, const std::string &token = {})
    {
        // The process id keeps test processes that share a folder apart, and the token keeps
        // servers within one process apart: process 812 with token "secret" uses
        // "mcp-port-812secret".
        const auto port_file = folder / ("mcp-port-" + std::to_string(::getpid()) + token);
        // A file left from an earlier run would be read at once and give a port where nothing
        // listens any more.
        fs::remove(port_file);
        m_pid = ::fork();
        if (m_pid == 0) {
            // An empty token is left out rather than passed as an empty argument. execlp returns
            // only when it fails, and _exit then ends the child without running the parent's
            // cleanup code or destructors a second time.
            if (token.empty())
                ::execlp("node", "node", test_server().c_str(), "http", port_file.c_str(), nullptr);
            else
                ::execlp("node", "node", test_server().c_str(), "http", port_file.c_str(), token.c_str(), nullptr);
            ::_exit(127);
        }
        // Node and the SDK can take many seconds to start on a loaded machine; the limit only
        // catches a server that never comes up, and a server that died is not waited for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (m_port == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in{port_file};
            // A file that is absent or still empty makes the extraction fail, and the loop tries
            // again.
            if (in >> m_port)
                break;
            // A failed extraction may leave a value behind, such as the largest int for a number
            // out of range. Zero has to mean "not known yet", because the loop condition tests it.
            m_port = 0;
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
            // That call also reaps the child, so the pid is forgotten here and the destructor
            // cannot signal an unrelated process that got the same number.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~HttpServer()
    {
        // There is no child left to stop. The check also keeps -1 away from kill(), where it would
        // address every process the user may signal.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        // The blocking wait reaps the child, so it does not remain as a zombie of the test
        // process.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }
    int port() const { return m_port; }

private:
    pid_t m_pid{-1};
    int m_port{0};
};

// The scripted engine with the MCP servers `mcp` configured, and a permission block when one is given.
struct Engine : ScriptedEngine {
    // The permission key is left out when no rules are given, so the engine's own defaults apply
    // instead of a null block.
    Engine(const std::string &script, const json &mcp, const json &permission = json(nullptr))
        : ScriptedEngine(script,
                         permission.is_null() ? json{{"mcp", mcp}} : json{{"mcp", mcp}, {"permission", permission}})
    {}
    // Asks the engine anew on each call, so a test that switches a server sees the state at that
    // moment. The answer is keyed by the server names used in the configuration.
    json status() { return client->get("/mcp").json(); }
};

// Reads tools[].function.name from one request the scripted model received. A request without
// tools gives an empty list. A server's tools appear under its configured name and their own, as
// in docs_echo for echo on docs.
std::vector<std::string> offered_tools(const json &request)
{
    std::vector<std::string> names;
    for (const auto &tool : request.value("tools", json::array()))
        names.push_back(tool["function"]["name"]);
    return names;
}

// Finds the first matching tool part in message order and returns a copy, so it outlives the
// messages it came from. No match gives a JSON null, which most callers assert against before they
// index into it.
json tool_part(const json &messages, const std::string &tool)
{
    for (const auto &message : messages)
        for (const auto &part : message["parts"])
            if (part["type"] == "tool" && part["tool"] == tool)
                return part;
    return nullptr;
}

// The first reply calls the tool and the second ends the turn, so a turn that runs the tool to
// completion makes two model requests.
const char *echo_script = R"({"replies":[
    {"tool_calls":[{"name":"docs_echo","arguments":{"text":"from the model"}}]},
    {"content":"Done."}
]})";

// Puts working, failing and disabled servers into one engine, which also shows that the bad ones
// do not keep docs from connecting. The locked server was started with a token, but its entry
// sends no Authorization header, and that must show as needs_auth rather than failed.
TEST(Mcp, ReportsEachServerStateWithReasons)
{
    TempHome scratch;
    HttpServer locked{scratch.path(), "secret"};
    ASSERT_NE(locked.port(), 0);
    Engine e{R"({"replies":[]})",
             {{"docs", stdio_entry()},
              {"broken", stdio_entry("broken")},
              {"missing", {{"type", "local"}, {"command", {"no-such-mcp-program-xyz"}}}},
              {"off", off_entry()},
              {"locked", {{"type", "remote"}, {"url", locked.url()}}},
              {"badurl", {{"type", "remote"}, {"url", "file:///etc/passwd"}}}}};
    // One snapshot serves the checks below, so they all describe the same moment.
    auto status = e.status();
    EXPECT_EQ(status["docs"]["status"], "connected") << status.dump();
    EXPECT_EQ(status["off"]["status"], "disabled");
    EXPECT_EQ(status["locked"]["status"], "needs_auth");
    EXPECT_EQ(status["broken"]["status"], "failed");
    // The status alone would not tell two failures apart, so the reason must be specific: this one
    // names what the server lacked, and the missing program's reason below names the command.
    EXPECT_NE(status["broken"]["error"].get<std::string>().find("missing configuration file"), std::string::npos)
        << status.dump();
    EXPECT_EQ(status["missing"]["status"], "failed");
    EXPECT_NE(status["missing"]["error"].get<std::string>().find("no-such-mcp-program-xyz"), std::string::npos);
    EXPECT_EQ(status["badurl"]["status"], "failed");
    EXPECT_EQ(e.client->post("/mcp/nothing/connect", json::object()).status, 404);
}

// Sends one prompt in each state of the same server: off, connected, off again. The tool lists the
// model received show whether the switch reached the turns and not just the status route.
TEST(Mcp, ConnectAndDisconnectReallySwitchTheServer)
{
    Engine e{R"({"replies":[{"content":"one"},{"content":"two"},{"content":"three"}]})", {{"docs", off_entry()}}};
    EXPECT_EQ(e.status()["docs"]["status"], "disabled");
    const auto session = e.new_session();
    // Waiting for the turn to end before switching the server ties each recorded request to one
    // known state.
    e.prompt(session, "first").get();

    ASSERT_EQ(e.client->post("/mcp/docs/connect", json::object()).status, 200);
    EXPECT_EQ(e.status()["docs"]["status"], "connected");
    e.prompt(session, "second").get();

    ASSERT_EQ(e.client->post("/mcp/docs/disconnect", json::object()).status, 200);
    EXPECT_EQ(e.status()["docs"]["status"], "disabled");
    e.prompt(session, "third").get();

    auto requests = e.requests();
    // The three replies are plain text, so each turn makes one request and the index below equals
    // the prompt's position. The assertion stops the test before a missing request is indexed.
    ASSERT_EQ(requests.size(), 3u);
    auto has = [](const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_FALSE(has(offered_tools(requests[0]), "docs_echo"));
    EXPECT_TRUE(has(offered_tools(requests[1]), "docs_echo"));
    EXPECT_TRUE(has(offered_tools(requests[1]), "docs_add"));
    EXPECT_TRUE(has(offered_tools(requests[1]), "read"));  // the built-in tools stay
    EXPECT_FALSE(has(offered_tools(requests[2]), "docs_echo"));
}

TEST(Mcp, StdioToolRunsInATurnAndItsAnswerReachesTheModel)
{
    Engine e{echo_script, {{"docs", stdio_entry()}}};
    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "use the tool").get().status, 200);
    auto part = tool_part(e.messages(session), "docs_echo");
    ASSERT_FALSE(part.is_null());
    EXPECT_EQ(part["state"]["status"], "completed") << part.dump();
    EXPECT_EQ(part["state"]["output"], "echo: from the model");
    auto requests = e.requests();
    // The first request led to the tool call and the second carries its result back. Searching the
    // dumped messages keeps the check independent of where the engine places the result.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1]["messages"].dump().find("echo: from the model"), std::string::npos);
}

TEST(Mcp, RemoteServerOverStreamableHttp)
{
    TempHome scratch;
    HttpServer server{scratch.path(), "letmein"};
    ASSERT_NE(server.port(), 0);
    // The header repeats the token the server was started with. Without it this would be the
    // locked case of the first test.
    Engine e{
        echo_script,
        {{"docs", {{"type", "remote"}, {"url", server.url()}, {"headers", {{"Authorization", "Bearer letmein"}}}}}}};
    EXPECT_EQ(e.status()["docs"]["status"], "connected") << e.status().dump();
    const auto session = e.new_session();
    e.prompt(session, "use the tool").get();
    auto part = tool_part(e.messages(session), "docs_echo");
    ASSERT_FALSE(part.is_null());
    EXPECT_EQ(part["state"]["output"], "echo: from the model") << part.dump();
}

TEST(Mcp, ToolsFollowThePermissionRules)
{
    struct Case {
        const char *rule;
        const char *reply;  // the answer to the permission request, when one is asked
        const char *status;
    };
    // A fresh engine per case keeps an answer given in one case from affecting the next.
    for (const auto &c :
         {Case{"deny", nullptr, "error"}, Case{"ask", "reject", "error"}, Case{"ask", "once", "completed"}}) {
        SCOPED_TRACE(std::string{c.rule} + " " + (c.reply ? c.reply : ""));
        Engine e{echo_script, {{"docs", stdio_entry()}}, {{"docs_echo", c.rule}}};
        const auto session = e.new_session();
        // The stream is opened before the prompt is sent, so the permission event cannot pass
        // before anyone listens.
        EventReader events{*e.client, "/global/event"};
        // The future is kept and not waited for yet: under "ask" the turn stands still until the
        // permission is answered, and get() here would block before the answer is posted.
        auto answer = e.prompt(session, "use the tool");
        // A deny rule asks nobody, so that case goes straight to the end of the turn and waits for
        // no event.
        if (c.reply) {
            auto asked = events.next_of("permission.asked");
            ASSERT_TRUE(asked);
            const auto &request = (*asked)["payload"]["properties"];
            EXPECT_EQ(request["permission"], "docs_echo");
            EXPECT_EQ(request["metadata"]["server"], "docs");
            e.client->post("/session/" + session + "/permissions/" + request["id"].get<std::string>(),
                           {{"response", c.reply}});
        }
        answer.get();
        auto part = tool_part(e.messages(session), "docs_echo");
        ASSERT_FALSE(part.is_null());
        EXPECT_EQ(part["state"]["status"], c.status) << part.dump();
    }
}

TEST(Mcp, ToolErrorsAreToolFailures)
{
    // The second reply is there because a failed tool does not end the turn: the model gets the
    // failure and may go on.
    Engine e{R"({"replies":[
        {"tool_calls":[{"name":"docs_fail","arguments":{}}]},
        {"content":"Noted."}
    ]})",
             {{"docs", stdio_entry()}}};
    const auto session = e.new_session();
    e.prompt(session, "fail please").get();
    auto part = tool_part(e.messages(session), "docs_fail");
    ASSERT_FALSE(part.is_null());
    EXPECT_EQ(part["state"]["status"], "error");
    EXPECT_EQ(part["state"]["error"], "it broke");
}

// Children of `pid` that have ended and were never reaped.
std::size_t zombies_of(pid_t pid)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator{"/proc"}) {
        const auto name = entry.path().filename().string();
        // Entries in /proc whose names are not plain numbers are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and this read. The text is then empty, no
        // parenthesis is found and the entry is skipped.
        std::ifstream in{entry.path() / "stat"};
        std::string stat{std::istreambuf_iterator<char>{in}, {}};
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // last one marks its end. From "812 (a (b) c) Z 400" the part after it and the space is "Z
        // 400", which gives state Z and parent 400.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields{stat.substr(close + 2)};
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        // The condition adds 1 for a match and 0 otherwise.
        count += parent == pid && state == 'Z';
    }
    return count;
}

TEST(Mcp, AnOversizedAnswerAndADeadServerFailAtOnce)
{
    // The oversized answer comes first because the second tool ends the server. Both tools are
    // allowed up front, since the test waits for the whole turn and nobody would answer a
    // permission request.
    Engine e{R"({"replies":[
        {"tool_calls":[{"name":"docs_huge","arguments":{}}]},
        {"tool_calls":[{"name":"docs_crash","arguments":{}}]},
        {"content":"Done."}
    ]})",
             {{"docs", stdio_entry()}},
             {{"docs_huge", "allow"}, {"docs_crash", "allow"}}};
    ASSERT_EQ(e.status()["docs"]["status"], "connected");
    const auto session = e.new_session();
    ASSERT_EQ(e.prompt(session, "go").get().status, 200);
    const auto messages = e.messages(session);
    const auto huge = tool_part(messages, "docs_huge");
    EXPECT_EQ(huge["state"]["status"], "error");
    EXPECT_NE(huge["state"].value("error", "").find("larger than 16 MB"), std::string::npos) << huge.dump();
    const auto crash = tool_part(messages, "docs_crash");
    EXPECT_EQ(crash["state"]["status"], "error");

    // The server's death is reported with the last lines it wrote, and the process is reaped.
    const auto status = e.status()["docs"];
    EXPECT_EQ(status["status"], "failed") << status.dump();
    const auto reason = status.value("error", "");
    EXPECT_NE(reason.find("exited with status 4"), std::string::npos) << reason;
    EXPECT_NE(reason.find("crash: first reason\ncrash: second reason"), std::string::npos) << reason;
    // The dead server was the engine's child, so an engine that did not wait for it would show one
    // zombie here.
    EXPECT_EQ(zombies_of(e.engine->pid()), 0u);

    // Connecting again starts a new server.
    ASSERT_EQ(e.client->post("/mcp/docs/connect", json::object()).status, 200);
    EXPECT_EQ(e.status()["docs"]["status"], "connected");
}

}  // namespace
