// Walks every operation the front end calls against the real engine on loopback and checks
// each answer against the OpenAPI document.
#include "openapi_check.hpp"
#include "scripted_engine.hpp"
#include "store/database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

// One call and what its answer must be. Rows run from top to bottom and share state: a row may
// need an id that an earlier one stored, or a setting it changed, so moving one can break those
// after it.
struct Row {
    std::string method;         // lower case, as in the document
    std::string path_template;  // as in the document
    // Target and body are functions, called just before the request, because the ids inside them
    // don't exist yet when the table is built.
    std::function<std::string()> target;
    std::function<std::string()> body;
    int status;
    // Runs after the status and schema checks, to look at values the schema can't judge or to
    // store an id for later rows. Null means there is nothing more to do.
    std::function<void(const nlohmann::json &)> keep = nullptr;
};

// Percent-encodes everything except letters, digits and the four marks below, slashes included, so
// that a path fits in a query value: "src/main.txt" becomes "src%2Fmain.txt".
std::string encode(const std::string &text)
{
    std::string out;
    // The bytes are taken as unsigned because isalnum() must not get a negative value, and because
    // a negative one would print as more than two hex digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            // Room for the percent sign, two digits and the closing zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Each test gets a fresh fixture, and so its own home folder, model service and engine; nothing
// stored by one test is seen by another.
class Conformance : public ::testing::Test, protected ProjectEngine {
protected:
    void SetUp() override
    {
        // The replies are listed in the order the first test needs them: the prompt, the greet
        // command, then the summary. A new row that calls the model between those would shift the
        // texts.
        model = std::make_unique<ModelServiceProcess>(home.path(), R"({"replies":[
            {"content":"Hello there, **friend**."},
            {"content":"Hi to everyone."},
            {"content":"Summary: we said hello."}
        ]})");
        // The configuration is written before the engine starts and needs the model service's
        // address, so the service has to be running by now. Edits and shell commands are allowed
        // up front, so no call stops to ask for permission.
        configure_scripted_provider(home, model->base_url(), {{"permission", {{"edit", "allow"}, {"bash", "allow"}}}});
        // A configured command and MCP server, so their routes have something to answer about.
        auto config = nlohmann::json::parse(R"({})");
        ASSERT_TRUE(start({{"FERNWICK_SERVER_PASSWORD", "pw"}}));
        // The engine was started with a password, so a client without matching credentials would
        // be refused before reaching the routes.
        client->set_credentials("fernwick", "pw");
    }

    // Needs doing by hand: `model` belongs to this class and the engine to the base class, so
    // default destruction would end the model service first.
    void TearDown() override
    {
        // The engine stops before the model service it talks to.
        client.reset();
        engine.reset();
    }

    std::unique_ptr<ModelServiceProcess> model;
};

TEST_F(Conformance, EveryFrontEndOperationAnswersAsDocumented)
{
    const auto api = OpenApiCheck::load();
    // Filled in by the rows' `keep` functions and read by later targets and bodies, all by
    // reference, which is why they are declared ahead of the table.
    std::string session_id, forked_id, user_message_id, user_part_id, pty_id, project_id, worktree_dir;
    // The inner lambda keeps its own copy of the text, since the argument is gone by the time the
    // row is run.
    auto fixed = [](std::string text) { return [text] { return text; }; };
    auto none = [] { return std::string{}; };

    // Configure a command and an MCP server first through the API itself.
    const std::vector<Row> rows = {
        {"get", "/global/health", fixed("/global/health"), none, 200},
        {"get", "/openapi.json", fixed("/openapi.json"), none, 200},
        {"get", "/global/config", fixed("/global/config"), none, 200},
        {"patch", "/global/config", fixed("/global/config"),
         fixed(
             R"({"command":{"greet":{"template":"Say hi to $ARGUMENTS","description":"Greets"}},"mcp":{"docs":{"type":"local","command":["docs-server"]}}})"),
         200},
        {"get", "/config", fixed("/config"), none, 200,
         [](const nlohmann::json &config) {
             // Shows that the command patched into the global configuration a row earlier also
             // appears in the configuration served for the project.
             EXPECT_EQ(config["command"]["greet"]["template"], "Say hi to $ARGUMENTS");
             // The default model comes from the scripted provider set up in SetUp(), and the patch
             // must not have displaced it.
             EXPECT_EQ(config["model"], "scripted/test");
         }},
        {"patch", "/config", fixed("/config"), fixed(R"({"share":"manual"})"), 200},
        {"put", "/auth/{providerID}", fixed("/auth/scripted"), fixed(R"({"type":"api","key":"sk-test"})"), 200},
        {"post", "/global/dispose", fixed("/global/dispose"), none, 200},
        {"get", "/provider", fixed("/provider"), none, 200,
         [](const nlohmann::json &list) {
             // By this row the provider has been given a credential and the engine's instances
             // have been disposed of; the provider must still be connected and keep its default
             // model.
             EXPECT_EQ(list["default"]["scripted"], "test");
             EXPECT_NE(std::find(list["connected"].begin(), list["connected"].end(), "scripted"),
                       list["connected"].end());
         }},
        {"get", "/provider/auth", fixed("/provider/auth"), none, 200},
        {"get", "/config/providers", fixed("/config/providers"), none, 200},
        {"get", "/experimental/tool/ids", fixed("/experimental/tool/ids"), none, 200},
        {"get", "/experimental/tool", fixed("/experimental/tool?provider=scripted&model=test"), none, 200},
        {"get", "/experimental/resource", fixed("/experimental/resource"), none, 200},
        {"get", "/formatter", fixed("/formatter"), none, 200},
        {"post", "/provider/{providerID}/oauth/authorize", fixed("/provider/scripted/oauth/authorize"),
         fixed(R"({"method":0})"), 400},
        {"post", "/provider/{providerID}/oauth/callback", fixed("/provider/scripted/oauth/callback"),
         fixed(R"({"method":0,"code":"x"})"), 400},
        {"get", "/project/current", fixed("/project/current"), none, 200,
         [&](const nlohmann::json &p) { project_id = p["id"]; }},
        {"get", "/project", fixed("/project"), none, 200,
         [&](const nlohmann::json &list) { EXPECT_EQ(list.size(), 1u); }},
        {"patch", "/project/{projectID}", [&] { return "/project/" + project_id; },
         fixed(R"({"name":"Demo","icon":{"color":"pink"},"commands":{"start":"make"}})"), 200,
         [](const nlohmann::json &p) {
             // Both the plain field and the nested one must come back from the patch. The project
             // id in the target was stored by the "/project/current" row.
             EXPECT_EQ(p["name"], "Demo");
             EXPECT_EQ(p["commands"]["start"], "make");
         }},
        {"get", "/path", fixed("/path"), none, 200},
        {"get", "/vcs", fixed("/vcs"), none, 200, [](const nlohmann::json &vcs) { EXPECT_EQ(vcs["branch"], "main"); }},
        {"get", "/command", fixed("/command"), none, 200},
        {"get", "/agent", fixed("/agent"), none, 200},
        {"post", "/skill", fixed("/skill"),
         fixed(R"({"name":"tidy","description":"Tidies","content":"Tidy the code."})"), 200},
        {"post", "/skill", fixed("/skill"), fixed(R"({"name":"tidy","description":"Tidies","content":"Again"})"), 409},
        {"get", "/skill", fixed("/skill"), none, 200,
         [](const nlohmann::json &list) { EXPECT_EQ(list[0]["name"], "tidy"); }},
        {"get", "/lsp", fixed("/lsp"), none, 200},
        {"get", "/mcp", fixed("/mcp"), none, 200,
         [](const nlohmann::json &status) { EXPECT_TRUE(status.contains("docs")); }},
        {"post", "/mcp/{name}/disconnect", fixed("/mcp/docs/disconnect"), none, 200},
        {"post", "/mcp/{name}/connect", fixed("/mcp/docs/connect"), none, 200},
        {"post", "/mcp/{name}/connect", fixed("/mcp/nothing/connect"), none, 404},
        {"get", "/file", fixed("/file?path="), none, 200,
         [](const nlohmann::json &list) {
             // A failed ASSERT inside a lambda leaves only the lambda, not the test. It is here
             // because indexing a constant JSON array past its end is undefined.
             ASSERT_GE(list.size(), 2u);
             EXPECT_EQ(list[0]["type"], "directory");  // folders first
         }},
        {"get", "/file/content", fixed("/file/content?path=README.md"), none, 200,
         [](const nlohmann::json &file) { EXPECT_EQ(file["type"], "text"); }},
        {"get", "/file/status", fixed("/file/status"), none, 200},
        {"get", "/find", fixed("/find?pattern=two"), none, 200,
         [](const nlohmann::json &matches) { EXPECT_FALSE(matches.empty()); }},
        {"get", "/find/symbol", fixed("/find/symbol?query=main"), none, 200},
        {"get", "/find/file", fixed("/find/file?query=main&dirs=false&limit=10"), none, 200,
         [](const nlohmann::json &paths) {
             // Guards the index on the next line in case the search finds nothing.
             ASSERT_FALSE(paths.empty());
             // With folders left out of the search, the best match for "main" is the file itself,
             // given relative to the project.
             EXPECT_EQ(paths[0], "src/main.txt");
         }},
        {"post", "/session", fixed("/session"), fixed(R"({"title":"Conformance"})"), 200,
         [&](const nlohmann::json &s) { session_id = s["id"]; }},
        {"get", "/session", fixed("/session?roots=true&limit=5"), none, 200,
         [](const nlohmann::json &list) { EXPECT_EQ(list.size(), 1u); }},
        {"get", "/session/{sessionID}", [&] { return "/session/" + session_id; }, none, 200},
        {"patch", "/session/{sessionID}", [&] { return "/session/" + session_id; }, fixed(R"({"title":"Renamed"})"),
         200, [](const nlohmann::json &s) { EXPECT_EQ(s["title"], "Renamed"); }},
        {"post", "/session/{sessionID}/message", [&] { return "/session/" + session_id + "/message"; },
         fixed(
             R"({"model":{"providerID":"scripted","modelID":"test"},"agent":"build","parts":[{"type":"text","text":"Say hello"}]})"),
         200,
         [&](const nlohmann::json &reply) {
             // The answer to a prompt is the assistant's message, not the one that was sent.
             EXPECT_EQ(reply["info"]["role"], "assistant");
             // The parent of the reply is the user message. Its id is needed by the part, diff,
             // fork and revert rows further down.
             user_message_id = reply["info"]["parentID"];
         }},
        {"get", "/session/{sessionID}/message", [&] { return "/session/" + session_id + "/message?limit=10"; }, none,
         200,
         [&](const nlohmann::json &list) {
             // One prompt has been sent so far, so there are exactly two messages, the question
             // before the answer. A row that prompts earlier would break this count.
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(list[0]["info"]["role"], "user");
             // The reply text is the second part of the assistant's message, at index 1, and must
             // equal the first scripted reply.
             EXPECT_EQ(list[1]["parts"][1]["text"], "Hello there, **friend**.");
             // The edit rows below need the part's id as well as the message's.
             user_part_id = list[0]["parts"][0]["id"];
         }},
        {"get", "/session/{sessionID}/message/{messageID}",
         [&] { return "/session/" + session_id + "/message/" + user_message_id; }, none, 200},
        {"patch", "/session/{sessionID}/message/{messageID}/part/{partID}",
         [&] { return "/session/" + session_id + "/message/" + user_message_id + "/part/" + user_part_id; },
         fixed(R"({"type":"text","text":"Say hello, edited"})"), 200,
         [](const nlohmann::json &part) { EXPECT_EQ(part["text"], "Say hello, edited"); }},
        {"patch", "/session/{sessionID}/message/{messageID}/part/{partID}",
         [&] { return "/session/" + session_id + "/message/" + user_message_id + "/part/" + user_part_id; },
         fixed(R"({"type":"tool","text":"x"})"), 400},
        {"get", "/session/{sessionID}/children", [&] { return "/session/" + session_id + "/children"; }, none, 200},
        {"post", "/session/{sessionID}/command", [&] { return "/session/" + session_id + "/command"; },
         fixed(R"({"command":"greet","arguments":"everyone","agent":"build","model":"scripted/test"})"), 200},
        {"post", "/session/{sessionID}/shell", [&] { return "/session/" + session_id + "/shell"; },
         fixed(R"({"agent":"build","model":{"providerID":"scripted","modelID":"test"},"command":"echo shell-ok"})"),
         200,
         [](const nlohmann::json &reply) {
             // Looks for the word inside the output instead of comparing the whole, since echo
             // also ends its line.
             EXPECT_NE(reply["parts"][0]["state"]["output"].get<std::string>().find("shell-ok"), std::string::npos);
         }},
        {"post", "/session/{sessionID}/summarize", [&] { return "/session/" + session_id + "/summarize"; },
         fixed(R"({"providerID":"scripted","modelID":"test","auto":false})"), 200},
        {"get", "/session/status", fixed("/session/status"), none, 200},
        {"get", "/session/{sessionID}/todo", [&] { return "/session/" + session_id + "/todo"; }, none, 200},
        {"get", "/session/{sessionID}/diff",
         [&] { return "/session/" + session_id + "/diff?messageID=" + user_message_id; }, none, 200},
        {"post", "/session/{sessionID}/share", [&] { return "/session/" + session_id + "/share"; }, none, 200,
         [](const nlohmann::json &s) { EXPECT_TRUE(s["share"]["url"].is_string()); }},
        {"get", "/share/{sessionID}", [&] { return "/share/" + session_id; }, none, 200,
         [](const nlohmann::json &shared) { EXPECT_FALSE(shared["messages"].empty()); }},
        {"delete", "/session/{sessionID}/share", [&] { return "/session/" + session_id + "/share"; }, none, 200,
         [](const nlohmann::json &s) { EXPECT_FALSE(s.contains("share")); }},
        {"get", "/share/{sessionID}", [&] { return "/share/" + session_id; }, none, 404},
        {"post", "/session/{sessionID}/fork", [&] { return "/session/" + session_id + "/fork"; },
         [&] { return R"({"messageID":")" + user_message_id + R"("})"; }, 200,
         [&](const nlohmann::json &s) { forked_id = s["id"]; }},
        {"post", "/session/{sessionID}/revert", [&] { return "/session/" + session_id + "/revert"; },
         [&] { return R"({"messageID":")" + user_message_id + R"("})"; }, 200,
         [&](const nlohmann::json &s) { EXPECT_EQ(s["revert"]["messageID"], user_message_id); }},
        {"post", "/session/{sessionID}/unrevert", [&] { return "/session/" + session_id + "/unrevert"; }, none, 200,
         [](const nlohmann::json &s) { EXPECT_FALSE(s.contains("revert")); }},
        {"post", "/session/{sessionID}/abort", [&] { return "/session/" + session_id + "/abort"; }, none, 200},
        {"get", "/permission", fixed("/permission"), none, 200},
        {"post", "/session/{sessionID}/permissions/{permissionID}",
         [&] { return "/session/" + session_id + "/permissions/per_unknown"; }, fixed(R"({"response":"once"})"), 404},
        {"get", "/question", fixed("/question"), none, 200},
        {"post", "/question/{requestID}/reply", fixed("/question/que_unknown/reply"), fixed(R"({"answers":[["A"]]})"),
         404},
        {"post", "/question/{requestID}/reject", fixed("/question/que_unknown/reject"), none, 404},
        {"post", "/pty", fixed("/pty"), fixed(R"({"title":"Terminal 1"})"), 200,
         [&](const nlohmann::json &p) { pty_id = p["id"]; }},
        {"get", "/pty", fixed("/pty"), none, 200},
        {"get", "/pty/{ptyID}", [&] { return "/pty/" + pty_id; }, none, 200},
        {"put", "/pty/{ptyID}", [&] { return "/pty/" + pty_id; },
         fixed(R"({"title":"Build","size":{"rows":30,"cols":100}})"), 200,
         [](const nlohmann::json &p) { EXPECT_EQ(p["title"], "Build"); }},
        {"delete", "/pty/{ptyID}", [&] { return "/pty/" + pty_id; }, none, 200},
        {"post", "/experimental/worktree", fixed("/experimental/worktree"), fixed(R"({"name":"feature-x"})"), 200,
         [&](const nlohmann::json &w) { worktree_dir = w["directory"]; }},
        {"get", "/experimental/worktree", fixed("/experimental/worktree"), none, 200},
        {"post", "/experimental/worktree/reset", fixed("/experimental/worktree/reset"),
         [&] { return R"({"directory":")" + worktree_dir + R"("})"; }, 200},
        {"post", "/experimental/worktree/reset", fixed("/experimental/worktree/reset"),
         [&] { return R"({"directory":")" + project.string() + R"("})"; }, 403},
        {"delete", "/experimental/worktree", fixed("/experimental/worktree"),
         [&] { return R"({"directory":")" + worktree_dir + R"("})"; }, 200},
        {"post", "/instance/dispose", fixed("/instance/dispose"), none, 200},
        {"delete", "/session/{sessionID}", [&] { return "/session/" + forked_id; }, none, 200},
        {"get", "/session/{sessionID}", [&] { return "/session/" + forked_id; }, none, 404},
    };

    // A wrong status or an answer that isn't JSON ends the test, because later rows build on this
    // one. Schema and value mismatches are only recorded, so one run can report several.
    for (const auto &row : rows) {
        // Evaluated here, after the earlier rows have stored their ids, and only once, so the
        // trace shows the exact target requested.
        const auto target = row.target();
        SCOPED_TRACE(row.method + " " + target);
        std::string method = row.method;
        // The document names methods in lower case and HTTP wants upper case: "get" is sent as
        // "GET", while the row's own spelling is kept for the schema lookup.
        std::transform(method.begin(), method.end(), method.begin(), ::toupper);
        auto response = client->request(method, target, row.body());
        ASSERT_EQ(response.status, row.status) << response.body;
        const auto body = response.json();
        ASSERT_FALSE(body.is_discarded()) << response.body;
        try {
            // The check returns a description of what doesn't match and an empty string when all
            // is well, so a failure prints the reason.
            EXPECT_EQ(api.check(row.method, row.path_template, response.status, body), "");
        } catch (const std::exception &e) {
            // An exception thrown by the checker is recorded as a failure of this row, and the
            // remaining rows still run.
            ADD_FAILURE() << "schema check failed: " << e.what();
        }
        // Expected refusals must be usable too: each one carries a name and a message under
        // `data`, whatever the route.
        if (response.status >= 400) {
            ASSERT_TRUE(body.is_object()) << response.body;
            EXPECT_TRUE(body["name"].is_string());
            EXPECT_TRUE(body["data"]["message"].is_string());
        }
        // The rows index into the answer without checking types first, so a wrong type throws; the
        // handler turns that into a failure showing the first 500 bytes of the answer.
        if (row.keep) {
            try {
                row.keep(body);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "unexpected answer shape: " << e.what() << "\n" << response.body.substr(0, 500);
            }
        }
    }

    // Raw bytes and the event stream have no JSON answer to check.
    auto raw = client->get("/file/raw?path=" + encode("src/main.txt"));
    EXPECT_EQ(raw.status, 200);
    // Compared byte for byte, line ends included, as this route returns the file itself and not a
    // JSON description of it.
    EXPECT_EQ(raw.body, "one\ntwo\nthree\n");
    EventReader events{*client, "/global/event"};
    ASSERT_TRUE(events.connected());
    auto first = events.next();
    ASSERT_TRUE(first);
    // The stream opens with a greeting, so a client can tell that it is connected before anything
    // has happened.
    EXPECT_EQ((*first)["payload"]["type"], "server.connected");
}

// Sends requests that are wrong in one way each, then checks that the session made at the start is
// still the only one and is unchanged.
TEST_F(Conformance, BadInputIsRefusedWithoutChangingState)
{
    auto created = client->post("/session", nlohmann::json::object());
    ASSERT_EQ(created.status, 200);
    const std::string id = created.json()["id"];
    struct Case {
        const char *name;
        std::string method;
        std::string target;
        std::string body;
        int status;
        // A piece of text that the error message must contain, such as the name of the wrong
        // field. It proves that the request was refused for the intended reason and not for
        // another with the same status.
        const char *message_part;
    };
    // Several cases use ids that don't exist, such as msg_x and per_x, and still expect 400: the
    // body is judged before the id is looked up. The first test shows the other half, where a
    // valid answer to an unknown permission gets 404.
    const Case cases[] = {
        {"malformed JSON", "POST", "/session/" + id + "/message", "{not json", 400, "not valid JSON"},
        {"body not an object", "POST", "/session", "[1,2]", 400, "must be a JSON object"},
        {"parts missing", "POST", "/session/" + id + "/message", R"({"agent":"build"})", 400, "`parts`"},
        {"part of unknown type", "POST", "/session/" + id + "/message", R"({"parts":[{"type":"video"}]})", 400,
         "Unknown part type"},
        {"text part without text", "POST", "/session/" + id + "/message", R"({"parts":[{"type":"text","text":5}]})",
         400, "`text`"},
        {"message id of another kind", "POST", "/session/" + id + "/message", R"({"messageID":"ses_x","parts":[]})",
         400, "does not start with msg"},
        {"title of the wrong type", "PATCH", "/session/" + id, R"({"title":42})", 400, "`title`"},
        {"archived of the wrong type", "PATCH", "/session/" + id, R"({"time":{"archived":"yesterday"}})", 400,
         "`time.archived`"},
        {"part text of the wrong type", "PATCH", "/session/" + id + "/message/msg_x/part/prt_x",
         R"({"type":"text","text":5})", 400, "`text`"},
        {"tool state of the wrong type", "PATCH", "/session/" + id + "/message/msg_x/part/prt_x",
         R"({"type":"tool","state":{"status":1,"input":{}}})", 400, "`state.status`"},
        {"unknown session", "GET", "/session/ses_missing", "", 404, "Session not found"},
        {"prompt to an unknown session", "POST", "/session/ses_missing/message", R"({"parts":[]})", 404,
         "Session not found"},
        {"permission answer out of range", "POST", "/session/" + id + "/permissions/per_x", R"({"response":"maybe"})",
         400, "once"},
        {"credential without key", "PUT", "/auth/scripted", R"({"type":"api"})", 400, "`key`"},
        {"credential for a path-like id", "PUT", "/auth/..%2Fetc", R"({"type":"api","key":"k"})", 400,
         "Not a provider id"},
        {"configuration not an object", "PATCH", "/global/config", "[]", 400, "must be a JSON object"},
        {"limit not a number", "GET", "/session?limit=ten", "", 400, "`limit`"},
        {"terminal size out of range", "POST", "/pty", R"({"args":"-l"})", 400, "`args`"},
        {"relative directory", "GET", "/session?directory=relative/path", "", 400, "absolute path"},
        {"unknown route", "GET", "/no/such/route", "", 404, "No route"},
        {"wrong method", "PUT", "/session/status", "", 405, "not allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> headers;
        if (c.target.find("directory=") != std::string::npos)
            headers["x-fernwick-directory"] = "";
        // Each case has a client of its own because the folder header must be absent from one of
        // them and can't be left over from another.
        HttpClient plain{"127.0.0.1", engine->port()};
        plain.set_credentials("fernwick", "pw");
        // The header names the project, except when the target gives a directory itself; then the
        // query value is the only folder the engine is told about.
        if (c.target.find("directory=") == std::string::npos)
            plain.set_header("x-fernwick-directory", project.string());
        auto response = plain.request(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status) << response.body;
        const auto body = response.json();
        ASSERT_TRUE(body.is_object()) << response.body;
        // Every refusal, including an unknown route and a wrong method, must have the same JSON
        // shape, so the message is always found in the same place.
        EXPECT_NE(body["data"]["message"].get<std::string>().find(c.message_part), std::string::npos) << response.body;
    }
    // Nothing was stored by the refused requests.
    auto messages = client->get("/session/" + id + "/message");
    // The refused prompts must not leave a user message behind, even where the fault was in just
    // one of the parts.
    EXPECT_EQ(messages.json().size(), 0u);
    auto session = client->get("/session/" + id).json();
    // Compared with the answer from creation, so neither of the refused patches can have touched
    // the title.
    EXPECT_EQ(session["title"], created.json()["title"]);
    // The refused POST to "/session" would show up here as a second session.
    EXPECT_EQ(client->get("/session").json().size(), 1u);
}

TEST_F(Conformance, PathsAskedWithoutAFolderDoNotMakeTheWorkingFolderAProject)
{
    // An empty header stands for a client that hasn't chosen a folder yet.
    client->set_header("x-fernwick-directory", "");
    auto paths = client->get("/path");
    ASSERT_EQ(paths.status, 200);
    // Without a folder the answer falls back to the home folder. The expected path is made
    // canonical because a temporary folder may be reached through a symbolic link.
    EXPECT_EQ(paths.json()["directory"], fs::canonical(home.path()).string());
    // Asking for paths must not register anything, so the project list is still empty.
    EXPECT_EQ(client->get("/project").json().size(), 0u);

    // The same request with a real folder does register it, which shows that the empty list above
    // was no accident of the route.
    client->set_header("x-fernwick-directory", project.string());
    ASSERT_EQ(client->get("/path").status, 200);
    EXPECT_EQ(client->get("/project").json().size(), 1u);
}

// Records that are sparse, full or hold unknown fields must be served exactly as stored, and a
// rewrite may change only what was asked for and the update time.
TEST_F(Conformance, StoredSessionsComeBackAsStored)
{
    // The engine's own record gives the directory as the engine writes it; the rows below are
    // written straight into its store, as an older or newer engine could have left them.
    const std::string directory = client->post("/session", nlohmann::json::object()).json()["directory"];
    struct Case {
        const char *name;
        nlohmann::json record;
    };
    // The first record lacks fields such as a slug, so a default filled in on reading would show.
    // The second has unknown fields at several depths, one of them null. The third is a child of
    // the first and has every optional field.
    const Case cases[] = {
        {"only the fields every record has",
         {{"id", "ses_stored_minimal"},
          {"directory", directory},
          {"title", "Minimal"},
          {"time", {{"created", 1000}, {"updated", 2000}}}}},
        {"fields the engine does not know, at the top and in time",
         {{"id", "ses_stored_unknown"},
          {"slug", "unknown"},
          {"projectID", "prj_x"},
          {"directory", directory},
          {"title", "Unknown fields"},
          {"version", "0.0.1"},
          {"pinned", true},
          {"labels", {"a", "b"}},
          {"extra", {{"nested", {{"deep", 1}}}, {"empty", nullptr}}},
          {"time", {{"created", 1000}, {"updated", 2000}, {"compacting", 1500}}}}},
        {"every optional field set",
         {{"id", "ses_stored_full"},
          {"directory", directory},
          {"parentID", "ses_stored_minimal"},
          {"title", "Full"},
          {"permission", {{"edit", "deny"}}},
          {"revert", {{"messageID", "msg_1"}, {"partID", "prt_1"}, {"note", "kept"}}},
          {"summary", {{"additions", 3}, {"deletions", 1}, {"files", 2}}},
          {"time", {{"created", 1000}, {"updated", 2000}, {"archived", 1800}}}}},
    };
    {
        // Opens the engine's own database file next to the running engine. The surrounding block
        // lets go of this handle before the requests begin.
        auto opened = fernwick::Database::open(home.path() / ".local/share/velmor/fernwick/fernwick.db");
        ASSERT_TRUE(opened);
        for (const auto &c : cases)
            ASSERT_TRUE((*opened)->put_session(c.record)) << c.name;
    }
    // The record as a rewrite leaves it: a new title and update time, everything else as stored.
    const auto rewritten = [](nlohmann::json record, const nlohmann::json &answer) {
        // The record arrives as a copy, so the case itself stays as it was. The update time is
        // taken from the answer because the engine's clock can't be predicted.
        record["title"] = "Renamed";
        record["time"]["updated"] = answer["time"]["updated"];
        return record;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.record["id"];
        // A deep comparison both ways: a field that is missing, added or changed fails it,
        // including the nested null.
        EXPECT_EQ(client->get("/session/" + id).json(), c.record);
        // The list must give the same record as the single lookup. No filter for root sessions is
        // sent, so the case with a parent is expected in the list too.
        bool listed = false;
        for (const auto &item : client->get("/session").json())
            if (item["id"] == id) {
                listed = true;
                EXPECT_EQ(item, c.record);
            }
        EXPECT_TRUE(listed);

        auto renamed = client->request("PATCH", "/session/" + id, R"({"title":"Renamed"})");
        ASSERT_EQ(renamed.status, 200) << renamed.body;
        const auto answer = renamed.json();
        // Needed because rewritten() copies this time from the answer and would accept any value.
        // It must be later than the stored 2000.
        EXPECT_GT(answer["time"]["updated"].get<std::int64_t>(), 2000);
        // Everything else has to survive the rename, for example the `compacting` time of 1500 and
        // the note inside `revert`.
        EXPECT_EQ(answer, rewritten(c.record, answer));
        // Reading the session again shows that the answer was also stored and not just sent back.
        EXPECT_EQ(client->get("/session/" + id).json(), answer);

        // Shared and unshared again: the share goes as it came, leaving no trace in the record.
        ASSERT_EQ(client->post("/session/" + id + "/share", nlohmann::json::object()).status, 200);
        auto unshared = client->request("DELETE", "/session/" + id + "/share");
        ASSERT_EQ(unshared.status, 200) << unshared.body;
        // Sharing and unsharing may move the update time again, so it comes from this last answer.
        // The title is still the one from the rename.
        EXPECT_EQ(unshared.json(), rewritten(c.record, unshared.json()));
    }
}

// The declared length is 40 × 1024 × 1024 bytes, but only the head is sent. The engine therefore
// has to refuse on the length alone, without waiting for a body that never comes.
TEST_F(Conformance, OversizedBodiesAreRefused)
{
    const std::string head = "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + client->authorization() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 41943040\r\n\r\n";
    auto response = client->send_head_only(head);
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.json()["name"], "PayloadTooLargeError");
    // One refused upload must not stop the engine from answering the next request.
    EXPECT_EQ(client->get("/global/health").status, 200);
}

}  // namespace

namespace {

// The credential file already holds an entry for another provider; adding one must merge with it
// and not replace the file.
TEST_F(Conformance, CredentialStoreIsWrittenPrivatelyAndKeepsOtherProviders)
{
    home.write(".local/share/velmor/auth.json", R"({"velmor-backend":{"type":"api","key":"gateway"}})");
    ASSERT_EQ(client->request("PUT", "/auth/scripted", R"({"type":"api","key":"sk-1"})").status, 200);
    const auto file = home.path() / ".local/share/velmor/auth.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared. 0600 lets the owner read and write and gives nobody
    // else access, whatever mode the file had when the test wrote it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in{file};
    auto stored = nlohmann::json::parse(in);
    // The entry that was there before the request must still have its key.
    EXPECT_EQ(stored["velmor-backend"]["key"], "gateway");
    EXPECT_EQ(stored["scripted"]["key"], "sk-1");
    // The key never comes back through the provider list.
    EXPECT_EQ(client->get("/provider").body.find("sk-1"), std::string::npos);

    // A store that is not a JSON object is left alone and the request fails.
    home.write(".local/share/velmor/auth.json", "[broken");
    auto refused = client->request("PUT", "/auth/scripted", R"({"type":"api","key":"sk-2"})");
    // A server error, not a 400: the request is valid, and it is the stored file that can't be
    // read.
    EXPECT_EQ(refused.status, 500);
    // The first stream has already been read to its end, so the file is opened afresh.
    std::ifstream again{file};
    // Reads the raw characters, white space included, to show that the broken file wasn't replaced
    // or even reformatted.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>{again}, {}), "[broken");
}

}  // namespace

namespace {

// One turn that waits out a refused model call, then uses every built-in tool kind (and one that
// fails), then hands a task to a subagent: the stored messages, the session answers and every event
// of the turn must be described by the document, down to each tool's metadata.
TEST(ConformanceOfTurns, MessagesWithEveryToolKindAnswerAsDocumented)
{
    // The turn runs in the background while this thread follows its events, because the turn stops
    // at the question tool until somebody answers.
    const auto api = OpenApiCheck::load();
    const std::string patch = "*** Begin Patch\n*** Add File: docs/added.md\n+# Added\n*** End Patch\n";
    const nlohmann::json batch = nlohmann::json::array({
        {{"name", "read"}, {"arguments", {{"filePath", "README.md"}}}},
        {{"name", "read"}, {"arguments", {{"filePath", "no-such-file.txt"}}}},
        {{"name", "list"}, {"arguments", {{"path", "."}}}},
        {{"name", "glob"}, {"arguments", {{"pattern", "**/*.txt"}}}},
        {{"name", "grep"}, {"arguments", {{"pattern", "two"}}}},
        {{"name", "bash"}, {"arguments", {{"command", "echo bash-ok"}, {"description", "Says ok"}}}},
        {{"name", "todowrite"},
         {"arguments", {{"todos", {{{"content", "Check the document"}, {"status", "in_progress"}}}}}}},
        {{"name", "todoread"}, {"arguments", nlohmann::json::object()}},
        {{"name", "write"}, {"arguments", {{"filePath", "notes.md"}, {"content", "first\n"}}}},
        {{"name", "edit"}, {"arguments", {{"filePath", "notes.md"}, {"oldString", "first"}, {"newString", "second"}}}},
        {{"name", "apply_patch"}, {"arguments", {{"patchText", patch}}}},
        {{"name", "docs_echo"}, {"arguments", {{"text", "from the model"}}}},
        {{"name", "question"},
         {"arguments",
          {{"questions",
            {{{"question", "Which one?"},
              {"header", "Pick"},
              {"options", {{{"label", "A"}, {"description", "The first"}}, {{"label", "B"}}}}}}}}}},
    });
    // A function, because the address to fetch is known only once the page server below is
    // running.
    const auto script = [&](const std::string &fetched) {
        // The fetch is added to a copy, which brings the calls of this reply to 14.
        nlohmann::json with_fetch = batch;
        with_fetch.push_back({{"name", "webfetch"}, {"arguments", {{"url", fetched}, {"format", "text"}}}});
        // Replies are used in order: the refusal with a 50 ms wait, the large batch, the task
        // call, the subagent's own answer, then the parent's closing text. The subagent takes its
        // reply from the same list, so "Child done." must stand before "All done."
        return nlohmann::json{
            {"replies",
             {{{"error", {{"status", 503}, {"message", "Overloaded, try later"}, {"retry_after_ms", 50}}}},
              {{"tool_calls", with_fetch}},
              {{"tool_calls",
                {{{"name", "task"},
                  {"arguments",
                   {{"description", "Look around"}, {"prompt", "Say done"}, {"subagent_type", "general"}}}}}}},
              {{"content", "Child done."}},
              {{"content", "All done."}}}}}
            .dump();
    };
    // The page to fetch is a second model service's model list.
    TempHome pages;
    // Needs no replies, as only its model list is fetched. It has a home of its own and is
    // declared before the engine, so it outlives the turn that fetches from it.
    ModelServiceProcess page_server{pages.path(), R"({"replies":[]})"};
    const auto fetched = page_server.base_url() + "/models";
    // An MCP server whose tool the turn calls too.
    const auto mcp_server = (source_dir() / "sidecars" / "fernwick-cli" / "tests" / "mcp_test_server.mjs").string();
    // Every tool that could ask for permission is allowed, since nothing in the event loop below
    // would answer. The server is called "docs", which is why its echo tool appears as
    // "docs_echo".
    ScriptedEngine e{
        script(fetched),
        {{"permission", {{"edit", "allow"}, {"bash", "allow"}, {"webfetch", "allow"}}},
         {"mcp", {{"docs", {{"type", "local"}, {"command", {"node", mcp_server, "stdio"}}, {"timeout", 60'000}}}}}}};
    // Node and the MCP SDK can take seconds to start on a loaded machine; a failure ends the wait at once.
    auto mcp_status = nlohmann::json::object();
    // The defaults make this an empty string before the first request and while the server is
    // still unlisted, so the wait can test it from the start.
    auto mcp_state = [&] { return mcp_status.value("docs", nlohmann::json::object()).value("status", ""); };
    // At most 600 tries with 100 ms between them, about a minute, in line with the server's
    // 60-second timeout. Waiting here matters: without the connection the model's call to the
    // server's tool could not succeed.
    for (int i = 0; i < 600 && mcp_state() != "connected" && mcp_state() != "failed"; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mcp_status = e.client->get("/mcp").json();
    }
    // A failed or timed-out start ends the test here, with the whole status printed.
    ASSERT_EQ(mcp_status["docs"]["status"], "connected") << mcp_status.dump();
    EXPECT_EQ(api.check("get", "/mcp", 200, mcp_status), "");

    const auto session = e.new_session();
    // The stream is opened before the prompt, so the first events of the turn can't be missed.
    EventReader events{*e.client, "/global/event"};
    ASSERT_TRUE(events.connected());
    auto turn = e.prompt(session, "Use every tool");

    // Every event up to the end of the turn; the question is answered when it is asked.
    std::set<std::string> statuses;
    for (;;) {
        // The limit applies to each event, not to the whole turn, so a slow turn passes as long as
        // it keeps reporting.
        auto event = events.next(std::chrono::seconds(60));
        ASSERT_TRUE(event) << "the turn's events stopped before the session went idle";
        const auto type = (*event)["payload"].value("type", "");
        SCOPED_TRACE(type);
        EXPECT_EQ(api.check_schema({{"$ref", "#/components/schemas/GlobalEvent"}}, *event, "event"), "");
        // The subagent's session sends status events too, so only those of the parent are
        // collected.
        if (type == "session.status" && (*event)["payload"]["properties"]["sessionID"] == session)
            statuses.insert((*event)["payload"]["properties"]["status"].value("type", ""));
        // The turn waits at this point. Without the reply no further event would bring it to an
        // end.
        if (type == "question.asked") {
            auto waiting = e.client->get("/question");
            EXPECT_EQ(api.check("get", "/question", 200, waiting.json()), "");
            const std::string id = (*event)["payload"]["properties"]["id"];
            // The answers are a list of lists, one list of chosen labels for each question: a
            // single question answered with B is sent as [["B"]].
            auto replied = e.client->post("/question/" + id + "/reply", {{"answers", {{"B"}}}});
            ASSERT_EQ(replied.status, 200) << replied.body;
            EXPECT_EQ(api.check("post", "/question/{requestID}/reply", 200, replied.json()), "");
        }
        // The subagent's session also goes idle, and earlier. Checking the id keeps the loop going
        // until the parent has finished.
        if (type == "session.idle" && (*event)["payload"]["properties"]["sessionID"] == session)
            break;
    }
    // The scripted 503 must be visible to clients as a retry status and not only be handled inside
    // the engine.
    EXPECT_TRUE(statuses.count("retry")) << "the refused call was not retried";
    // The session is already idle, so this collects the answer of the background request.
    auto answer = turn.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(api.check("post", "/session/{sessionID}/message", 200, answer.json()), "");

    const auto messages = e.messages(session);
    EXPECT_EQ(api.check("get", "/session/{sessionID}/message", 200, messages), "");
    // A tool can end in more than one state over several calls: `read` should have both
    // "completed" and "error".
    std::map<std::string, std::set<std::string>> seen;  // tool -> states
    for (const auto &part : tool_parts(messages))
        seen[part["tool"]].insert(part["state"]["status"]);
    // A tool that was never called gets an empty set here, so it fails with its name just like one
    // that went wrong.
    for (const auto &kind : {"read", "list", "glob", "grep", "bash", "todowrite", "todoread", "write", "edit",
                             "apply_patch", "webfetch", "question", "docs_echo", "task"})
        EXPECT_TRUE(seen[kind].count("completed")) << kind << " did not complete";
    EXPECT_TRUE(seen["read"].count("error"));

    // The label sent in the reply must have reached the stored result of the question tool.
    EXPECT_EQ(tool_parts(messages, "question")[0]["state"]["metadata"]["answers"], nlohmann::json({{"B"}}));

    // The child session the task ran in, and the per-session answers that carry these messages.
    const auto task = tool_parts(messages, "task");
    ASSERT_FALSE(task.empty());
    // The only link from the task to the session it ran in. The reads below use it to check the
    // subagent's messages as well.
    const std::string child = task[0]["state"]["metadata"]["sessionId"];
    // The template finds the schema in the document, while the target is the real address with its
    // ids filled in.
    struct Read {
        std::string path_template;
        std::string target;
    };
    const Read reads[] = {
        {"/session/{sessionID}/message", "/session/" + child + "/message"},
        {"/session/{sessionID}/children", "/session/" + session + "/children"},
        {"/session/{sessionID}/todo", "/session/" + session + "/todo"},
        {"/session/{sessionID}/diff", "/session/" + session + "/diff"},
        {"/session/{sessionID}", "/session/" + session},
        {"/session", "/session"},
        {"/session/status", "/session/status"},
        {"/file/status", "/file/status"},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(read.target);
        auto response = e.client->get(read.target);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(api.check("get", read.path_template, 200, response.json()), "");
    }
}

// The chat-platform gateway answers: status, the masked configuration, the WeChat login walk and
// a platform check, then the plain-text refusals.
TEST(ConformanceOfTurns, ChatGatewayAnswersAsDocumented)
{
    const auto api = OpenApiCheck::load();
    // No model service is started, since none of these calls reaches a model. The engine also runs
    // without a password here, so the client sends no credentials.
    ProjectEngine e;
    ASSERT_TRUE(e.start());
    // Plain strings are enough, as no target or body depends on an earlier answer.
    struct Row {
        std::string method;
        std::string path_template;
        std::string target;
        std::string body;
        int status;
    };
    // The order counts here too: the configuration is stored before it is read back, and the login
    // status is asked for between starting and stopping that platform. The last two rows are the
    // refusals, an unknown platform and a body that isn't an object.
    const Row rows[] = {
        {"get", "/im/status", "/im/status", "", 200},
        {"put", "/im/config", "/im/config", R"({"feishu":{"enabled":false,"appId":"cli_1","appSecret":"s3cret"}})",
         200},
        {"get", "/im/config", "/im/config", "", 200},
        {"post", "/im/gateway/{platform}/test", "/im/gateway/feishu/test", "", 200},
        {"post", "/im/gateway/{platform}/start", "/im/gateway/weixin/start", "", 200},
        {"get", "/im/gateway/weixin/login-status", "/im/gateway/weixin/login-status", "", 200},
        {"get", "/im/status", "/im/status", "", 200},
        {"post", "/im/gateway/{platform}/stop", "/im/gateway/weixin/stop", "", 200},
        {"post", "/im/gateway/{platform}/unbind", "/im/gateway/feishu/unbind", "", 200},
        {"post", "/im/gateway/stop-all", "/im/gateway/stop-all", "", 200},
        {"post", "/im/gateway/{platform}/start", "/im/gateway/nowhere/start", "", 404},
        {"put", "/im/config", "/im/config", "[1]", 400},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.method + " " + row.target);
        std::string method = row.method;
        std::transform(method.begin(), method.end(), method.begin(), ::toupper);
        auto response = e.client->request(method, row.target, row.body);
        ASSERT_EQ(response.status, row.status) << response.body;
        // This check gets the content type and the raw body instead of parsed JSON, because the
        // refusals are plain text and would not parse.
        EXPECT_EQ(api.check_answer(row.method, row.path_template, response.status, response.headers["content-type"],
                                   response.body),
                  "");
    }
    // The stored secret must not appear anywhere in the text of the answer, not just be missing
    // from one field.
    EXPECT_EQ(e.client->get("/im/config").body.find("s3cret"), std::string::npos);
}

}  // namespace
