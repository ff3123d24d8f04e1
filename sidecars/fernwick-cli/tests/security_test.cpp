// Who may drive the engine and what leaks out of it: origins, body types, the password demand,
// sockets inherited by children, symbolic links out of the project, and the configuration file.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char *app_origin = "velmor-app://localhost";

// gtest builds a new fixture for each test, so each has its own HOME, project and engine, and
// files or settings from one test do not reach another.
class Security : public ::testing::Test, protected ProjectEngine {
protected:
    // Starting here and not in a constructor allows a fatal assertion: when the engine does not
    // come up, gtest skips the test body, which would otherwise use an engine that is not there.
    void SetUp() override { ASSERT_TRUE(start()); }
};

// A suite of its own, because the fixture would start an engine first and gtest does not allow
// TEST and TEST_F under one suite name.
TEST(SecurityStart, ServeRefusesToStartWithoutAPassword)
{
    TempHome home;
    const auto refused =
        run_engine(home.path(), {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(free_port())});
    // The exit status must be exactly 2, and the error output has to name both ways out: the
    // variable to set and the flag that does without a password.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("FERNWICK_SERVER_PASSWORD"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--insecure-no-password"), std::string::npos) << refused.err;

    // With a password it starts without the flag.
    EngineProcess secured{home.path(), {{"FERNWICK_SERVER_PASSWORD", "pw-123"}}};
    EXPECT_TRUE(secured.wait_healthy());
}

TEST_F(Security, ForeignOriginsAreRefused)
{
#ifdef FERNWICK_DEV_ORIGINS
    // The two localhost:1420 style origins are accepted or refused depending on this build macro,
    // so the same cases are checked in both kinds of build.
    constexpr int dev_status = 200;
#else
    constexpr int dev_status = 403;
#endif
    struct Case {
        const char *origin;  // nullptr: no Origin header
        int status;
    };
    // A missing header and the text "null" are different cases. Programs that are not browsers
    // usually send no Origin and are let in, while browsers send "null" for opaque origins such as
    // sandboxed frames, and that is refused.
    const Case cases[] = {
        {nullptr, 200},
        {app_origin, 200},
        {"https://evil.example", 403},
        {"null", 403},
        {"velmor-app://localhost.evil", 403},
        {"http://localhost:1420", dev_status},
        {"http://127.0.0.1:1420", dev_status},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.origin ? c.origin : "(none)");
        std::map<std::string, std::string> headers;
        if (c.origin)
            headers["Origin"] = c.origin;
        const auto health = client->request("GET", "/global/health", {}, headers);
        EXPECT_EQ(health.status, c.status) << health.body;
        // A read and a write are both tried, so the check is shown to cover plain GET requests as
        // well as those that change something.
        const auto created = client->request("POST", "/session", "{}", headers);
        EXPECT_EQ(created.status, c.status) << created.body;
        if (c.status == 403) {
            EXPECT_EQ(created.json()["name"], "ForbiddenOriginError");
            // Without this header a browser does not let the foreign page read the answer, not
            // even the error.
            EXPECT_EQ(created.headers.count("access-control-allow-origin"), 0u);
        } else if (c.origin) {
            // The allowed origin is echoed exactly, not answered with a wildcard. `at` throws when
            // the header is absent, which also fails the test.
            EXPECT_EQ(created.headers.at("access-control-allow-origin"), c.origin);
        }
        if (c.origin) {
            // Added after the GET and POST, so that only the preflight carries it. An accepted
            // preflight is answered with 204, not the 200 listed in the case.
            headers["Access-Control-Request-Method"] = "POST";
            EXPECT_EQ(client->request("OPTIONS", "/session", {}, headers).status, c.status == 200 ? 204 : 403);
        }
    }
}

TEST_F(Security, BodiesMustBeSentAsJson)
{
    const auto session = new_session();
    struct Case {
        const char *content_type;  // nullptr: no Content-Type header
        int status;
    };
    // The type is compared without regard to case and parameters such as a charset are ignored,
    // but the name must match in full: `application/jsonp` is refused although it begins with the
    // accepted type.
    const Case cases[] = {
        {"application/json", 200},
        {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},
        {"text/plain", 415},
        {"text/plain;charset=UTF-8", 415},
        {"application/x-www-form-urlencoded", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/jsonp", 415},
        {nullptr, 415},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content_type ? c.content_type : "(none)");
        std::map<std::string, std::string> headers{{"Content-Type", c.content_type ? c.content_type : ""}};
        const auto response = client->request("PATCH", "/session/" + session, R"({"title":"renamed"})", headers);
        EXPECT_EQ(response.status, c.status) << response.body;
        if (c.status == 415) {
            EXPECT_EQ(response.json()["name"], "UnsupportedMediaTypeError");
        }
    }
    // A request without a body needs no content type.
    EXPECT_EQ(client->request("POST", "/session/" + session + "/abort").status, 200);
    EXPECT_EQ(client->get("/session/" + session).json()["title"], "renamed");
}

TEST_F(Security, TerminalUpgradeChecksTheOrigin)
{
    const auto created = client->post("/pty", {{"command", "/bin/sh"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string target = "/pty/" + created.json()["id"].get<std::string>() + "/connect";

    // Separate clients carry the two origins, because a header set on the fixture's client would
    // stay for its later requests.
    HttpClient foreign{"127.0.0.1", engine->port()};
    foreign.set_header("x-fernwick-directory", project.string());
    foreign.set_header("Origin", "https://evil.example");
    WebSocketClient refused{foreign, target};
    EXPECT_FALSE(refused.connected());

    HttpClient ours{"127.0.0.1", engine->port()};
    ours.set_header("x-fernwick-directory", project.string());
    ours.set_header("Origin", app_origin);
    // Uses the same terminal as the refused attempt, so a refusal must not end or use up the
    // terminal.
    WebSocketClient accepted{ours, target};
    ASSERT_TRUE(accepted.connected());
    // The terminal echoes the typed line, which contains `$((20+1))` and not 21. Finding "ok-21"
    // therefore proves that the shell ran the command and its output came back.
    accepted.send("echo ok-$((20+1))\n");
    EXPECT_TRUE(accepted.read_until("ok-21", std::chrono::seconds(60)));
}

TEST_F(Security, ChildProcessesInheritNoSockets)
{
    // An open event stream and a terminal connection keep accepted sockets alive meanwhile.
    EventReader events{*client, "/global/event"};
    ASSERT_TRUE(events.connected());
    const auto session = new_session();
    // `$$` is the shell's own process id, so the listing shows the descriptors the child holds. An
    // inherited socket would appear as a link to `socket:[...]`.
    const auto shell = client->post("/session/" + session + "/shell", {{"command", "ls -l /proc/$$/fd"}});
    ASSERT_EQ(shell.status, 200) << shell.body;
    const std::string listing = shell.json()["parts"][0]["state"]["output"];
    // Checked first because a failed or empty listing has no "socket:" in it either and would let
    // the next check pass.
    EXPECT_NE(listing.find("->"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;

    const auto created = client->post("/pty", {{"command", "/bin/sh"}});
    ASSERT_EQ(created.status, 200);
    WebSocketClient terminal{*client, "/pty/" + created.json()["id"].get<std::string>() + "/connect"};
    ASSERT_TRUE(terminal.connected());
    // The shell drops the empty quotes, so its output ends in "-counted" while the echoed input
    // still reads `-coun""ted`. With no sockets `grep -c` prints 0, giving "sockets-0-counted".
    terminal.send("echo sockets-$(ls -l /proc/$$/fd | grep -c socket:)-coun\"\"ted\n");  // the echoed line differs from
                                                                                         // the output
    std::string seen;
    // A terminal turns the newline of the output into "\r\n", so waiting for it means the whole
    // result line has arrived in `seen`.
    ASSERT_TRUE(terminal.read_until("-counted\r\n", std::chrono::seconds(60), &seen)) << seen;
    EXPECT_NE(seen.find("sockets-0-counted"), std::string::npos) << seen;
}

TEST_F(Security, TextSearchStaysInsideTheProject)
{
    std::ofstream{home.path() / "outside.txt"} << "needle-outside\n";
    fs::create_directories(home.path() / "elsewhere");
    std::ofstream{home.path() / "elsewhere" / "deep.txt"} << "needle-outside-deep\n";
    // One link leads to a file outside and one to a folder outside, as a search might refuse the
    // first and still descend into the second.
    fs::create_symlink(home.path() / "outside.txt", project / "link-file");
    fs::create_symlink(home.path() / "elsewhere", project / "link-dir");
    std::ofstream{project / "inside.txt"} << "needle-inside\n";
    // A link is not refused for being a link: its target lies inside the project, so the match is
    // reported under both names.
    fs::create_symlink(project / "inside.txt", project / "inside-link");

    const auto found = client->get("/find?pattern=needle");
    ASSERT_EQ(found.status, 200) << found.body;
    std::set<std::string> paths;
    for (const auto &match : found.json())
        paths.insert(match["path"]["text"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{"inside.txt", "inside-link"})) << found.body;

    // The file search matches names. The one "deep" file can be reached only through `link-dir`,
    // so an empty answer shows that the link was not followed.
    const auto files = client->get("/find/file?query=deep");
    ASSERT_EQ(files.status, 200);
    EXPECT_TRUE(files.json().empty()) << files.body;
}

TEST_F(Security, ConfigurationFileIsPrivateAndKeysAreRedacted)
{
    const nlohmann::json patch = {
        {"provider",
         {{"acme",
           {{"name", "Acme"}, {"options", {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "sk-very-secret"}}}}}}}};
    const auto written = client->request("PATCH", "/config", patch.dump());
    ASSERT_EQ(written.status, 200) << written.body;
    // The answer to the PATCH repeats configuration too, so it must hide the key it has just been
    // given.
    EXPECT_EQ(written.body.find("sk-very-secret"), std::string::npos) << written.body;

    const auto file = home.path() / ".config/velmor/fernwick.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    for (const char *target : {"/config", "/global/config", "/config/providers", "/provider"}) {
        SCOPED_TRACE(target);
        const auto answer = client->get(target);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.find("sk-very-secret"), std::string::npos) << answer.body;
    }
    const auto shown = client->get("/config").json();
    const auto redacted = shown["provider"]["acme"]["options"]["apiKey"];
    // The field stays present as a string, so the front end can tell that a key is set without
    // learning it.
    ASSERT_TRUE(redacted.is_string());

    // The front end sends back what it was shown: the stored key stays.
    auto echoed = shown;
    echoed["provider"]["acme"]["name"] = "Acme Two";
    // The patch is the whole shown configuration, with the redacted text in place of the key. The
    // engine has to take that text as "unchanged", or saving a new name would overwrite the real
    // key.
    ASSERT_EQ(client->request("PATCH", "/config", echoed.dump()).status, 200);
    // Read from the disk, because the API would show the redacted text whichever key is stored.
    const auto stored = nlohmann::json::parse(std::ifstream{file});
    EXPECT_EQ(stored["provider"]["acme"]["options"]["apiKey"], "sk-very-secret");
    EXPECT_EQ(stored["provider"]["acme"]["name"], "Acme Two");

    // A new key replaces it, null removes it.
    ASSERT_EQ(client->request("PATCH", "/config", R"({"provider":{"acme":{"options":{"apiKey":"sk-new"}}}})").status,
              200);
    EXPECT_EQ(nlohmann::json::parse(std::ifstream{file})["provider"]["acme"]["options"]["apiKey"], "sk-new");
    ASSERT_EQ(client->request("PATCH", "/global/config", R"({"provider":{"acme":{"options":{"apiKey":null}}}})").status,
              200);
    // The member itself must be gone, not kept with a null or empty value.
    EXPECT_FALSE(nlohmann::json::parse(std::ifstream{file})["provider"]["acme"]["options"].contains("apiKey"));
    // Checked again after several rewrites, since a file replaced on saving could come back with
    // default permissions.
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

}  // namespace
