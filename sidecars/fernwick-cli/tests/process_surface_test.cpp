// The engine as the shell sees it: command lines, the health check, credentials and host checks.
#include "engine_process.hpp"
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace fernwick::testing;

TEST(ProcessSurface, VersionIsSemantic)
{
    TempHome home;
    auto result = run_engine(home.path(), {"--version"});
    EXPECT_EQ(result.status, 0);
    // regex_match must cover the whole output, so the line break is required and nothing may stand
    // around the version: "1.4.0-rc.1" plus a line break passes, "v1.4.0" does not.
    EXPECT_TRUE(std::regex_match(result.out, std::regex{R"(\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?\n)"})) << result.out;
}

TEST(ProcessSurface, DebugConfigPrintsOneJsonDocument)
{
    struct Case {
        const char *name;
        const char *file;  // nullptr: no configuration file
        bool has_server;
    };
    const Case cases[] = {
        {"no file", nullptr, false},
        {"file without server", R"({"model":"a/b"})", false},
        {"file with server", R"({"server":{"hostname":"0.0.0.0","port":4096},"model":"a/b"})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (c.file)
            home.write(".config/velmor/fernwick.json", c.file);
        auto result = run_engine(home.path(), {"debug", "config"});
        EXPECT_EQ(result.status, 0) << result.err;
        // The whole output is parsed at once, so a stray log line on standard output would make
        // the result a discarded value and fail the next assertion.
        auto config = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(config.is_object()) << result.out;
        // The key must be absent, not null or filled with defaults, when the file names no server.
        EXPECT_EQ(config.contains("server"), c.has_server);
        if (c.has_server) {
            EXPECT_EQ(config["server"]["port"], 4096);
            EXPECT_EQ(config["server"]["hostname"], "0.0.0.0");
            EXPECT_EQ(config["model"], "a/b");
        }
    }
}

// A broken file is reported through the exit status and standard error, while standard output
// still holds a JSON object for a caller that parses it.
TEST(ProcessSurface, DebugConfigReportsAnUnreadableFile)
{
    TempHome home;
    home.write(".config/velmor/fernwick.json", "{ not json");
    auto result = run_engine(home.path(), {"debug", "config"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("does not hold valid JSON"), std::string::npos) << result.err;
    EXPECT_TRUE(nlohmann::json::parse(result.out, nullptr, false).is_object());
}

TEST(ProcessSurface, UnknownCommandFails)
{
    TempHome home;
    auto result = run_engine(home.path(), {"launch-rockets"});
    // The exact status is checked here, where the broken configuration above only has to give
    // something other than 0.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
}

TEST(ProcessSurface, CredentialsAreRequiredWhenAPasswordIsSet)
{
    TempHome home;
    // The ä takes two bytes in UTF-8, so the case with the right credentials also shows that
    // client and engine treat the password as the same bytes.
    EngineProcess engine{home.path(),
                         {{"FERNWICK_SERVER_USERNAME", "fernwick"}, {"FERNWICK_SERVER_PASSWORD", "s3cret-Pässword"}}};
    ASSERT_TRUE(engine.wait_healthy());

    struct Case {
        const char *name;
        const char *user;
        const char *password;
        int status;
    };
    // The wrong password "s3cret" is the beginning of the right one, so a comparison that stops at
    // the shorter length would let it through and fail this test.
    const Case cases[] = {
        {"right credentials", "fernwick", "s3cret-Pässword", 200},
        {"no credentials", nullptr, nullptr, 401},
        {"wrong password", "fernwick", "s3cret", 401},
        {"wrong user", "velmor", "s3cret-Pässword", 401},
        {"empty password", "fernwick", "", 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case keeps credentials from carrying over into the case that sends
        // none.
        HttpClient client{"127.0.0.1", engine.port()};
        // A null user means no credentials are set, while the empty password is set and must be
        // refused as well.
        if (c.user)
            client.set_credentials(c.user, c.password);
        auto response = client.get("/global/health");
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.json()["healthy"], true);
            EXPECT_TRUE(response.json()["version"].is_string());
        } else {
            EXPECT_EQ(response.json()["name"], "UnauthorizedError");
        }
    }

    // A CORS preflight carries no credentials and still gets its answer.
    HttpClient anonymous{"127.0.0.1", engine.port()};
    auto preflight = anonymous.request(
        "OPTIONS", "/session", {}, {{"Origin", "velmor-app://localhost"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers["access-control-allow-origin"], "velmor-app://localhost");
    EXPECT_NE(preflight.headers["access-control-allow-headers"].find("x-fernwick-directory"), std::string::npos);
    auto foreign = anonymous.request("OPTIONS", "/session", {}, {{"Origin", "https://evil.example"}});
    // Counting leaves the headers as they are. Without this header a browser does not let the
    // foreign page read the answer.
    EXPECT_EQ(foreign.headers.count("access-control-allow-origin"), 0u);
}

TEST(ProcessSurface, RefusesNonLoopbackHostHeaders)
{
    TempHome home;
    EngineProcess engine{home.path()};
    ASSERT_TRUE(engine.wait_healthy());
    struct Case {
        const char *host;
        int status;
    };
    // The last two names begin with a permitted host, so an engine that compared only the start of
    // the header would accept them and fail here.
    const Case cases[] = {
        {"127.0.0.1", 200},
        {"localhost", 200},
        {"[::1]", 200},
        {"evil.example", 403},
        {"127.0.0.1.evil.example", 403},
        {"localhost.evil", 403},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        HttpClient client{c.host, engine.port()};
        EXPECT_EQ(client.get("/global/health").status, c.status);
    }
}

TEST(ProcessSurface, StopsOnTerminate)
{
    TempHome home;
    EngineProcess engine{home.path()};
    ASSERT_TRUE(engine.wait_healthy());
    engine.stop();
    HttpClient client{"127.0.0.1", engine.port()};
    // Status 0 stands for no answer at all, since nothing listens on the port any more.
    EXPECT_EQ(client.get("/global/health").status, 0);
}
