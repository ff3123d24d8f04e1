// The bot commands through the command table, against the real engine stand-in and against a
// loopback server that answers with canned replies.
#include "im/im_commands.hpp"
#include "im/status.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "engine_process.hpp"
#include "http_client.hpp"

namespace velmor::im {
namespace {

using framework::Json;
using supervisor::ReadyCell;
using supervisor::ServerReadyData;

// One call of a command as the page makes it: by name, with JSON arguments, on a worker thread.
struct Outcome {
    bool ok{false};
    Json value;               // as plain Json
    bool key_ordered{false};  // the answer is a record carried in its own key order
    std::string page_text;    // that record's text
    std::string error;
};

class Commands {
public:
    explicit Commands(std::shared_ptr<ReadyCell> cell, BridgeLimits limits = {}) : m_cell(std::move(cell))
    {
        install_im_commands(m_table, [cell = m_cell, limits](framework::App *) {
            return Bridge([cell] { return cell->wait(); }, limits);
        });
    }

    std::future<Outcome> start(const std::string &name, Json args = Json::object()) const
    {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        bool known = m_table.dispatch(
            nullptr, name, args,
            [promise](framework::Result<Json> result) {
                Outcome outcome;
                outcome.ok = bool(result);
                if (result) {
                    outcome.value = framework::plain_json(*result);
                    outcome.key_ordered = framework::is_key_ordered(*result);
                    if (outcome.key_ordered)
                        outcome.page_text.assign(result->get_binary().begin(), result->get_binary().end());
                }
                else
                    outcome.error = result.error().message;
                promise->set_value(outcome);
            },
            [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
        EXPECT_TRUE(known) << name;
        return future;
    }

    Outcome call(const std::string &name, Json args = Json::object()) const { return start(name, args).get(); }

private:
    std::shared_ptr<ReadyCell> m_cell;
    commands::CommandTable m_table;
};

std::shared_ptr<ReadyCell> published(std::string url, std::optional<std::string> password = std::nullopt)
{
    auto cell = std::make_shared<ReadyCell>();
    cell->publish(ServerReadyData{std::move(url), std::move(password)});
    return cell;
}

// A loopback server that answers every request with the next canned reply (the last one repeats)
// and records what it received. A reply of nullopt keeps the connection open without answering.
class CannedServer {
public:
    explicit CannedServer(std::vector<std::optional<std::string>> replies) : m_replies(std::move(replies))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        m_stopping = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        for (int held : m_held)
            ::close(held);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock{m_mutex};
        return m_requests;
    }

private:
    void serve()
    {
        for (std::size_t index = 0;; ++index) {
            int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0 || m_stopping)
                return;
            std::string request = read_request(client);
            {
                std::lock_guard lock{m_mutex};
                m_requests.push_back(request);
            }
            const auto &reply = m_replies[std::min(index, m_replies.size() - 1)];
            if (!reply) {
                m_held.push_back(client);
                continue;
            }
            ::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    static std::string read_request(int client)
    {
        std::string data;
        char buffer[4096];
        while (true) {
            auto head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                auto at = data.find("Content-Length: ");
                if (at != std::string::npos && at < head_end)
                    length = std::stoul(data.substr(at + 16));
                if (data.size() >= head_end + 4 + length)
                    return data;
            }
            auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return data;
            data.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::vector<std::optional<std::string>> m_replies;
    int m_fd{-1};
    int m_port{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<int> m_held;
};

std::string reply(int status, const std::string &body, const std::string &type = "text/plain")
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string off_status = R"({"dingtalk":{"connected":false},"feishu":{"connected":false},)"
                               R"("telegram":{"connected":false},"discord":{"connected":false},)"
                               R"("nim":{"connected":false},"weixin":{"connected":false}})";

TEST(ImBridge, RelaysAnswersAndErrorBodies)
{
    struct Case {
        const char *name;
        std::string command;
        Json args;
        std::string reply;
        bool ok;
        Json value;           // when ok
        std::string error;    // when not ok
        std::string request;  // the request line sent
    };
    const Case cases[] = {
        {"stop answered 404", "stop_im_gateway", {{"platform", "weixin"}}, reply(404, "no such gateway"), false, {},
         "Failed to stop IM gateway: no such gateway", "POST /im/gateway/weixin/stop "},
        {"stop answered 500 empty", "stop_im_gateway", {{"platform", "feishu"}}, reply(500, ""), false, {},
         "Failed to stop IM gateway: ", "POST /im/gateway/feishu/stop "},
        {"start answered 204", "start_im_gateway", {{"platform", "weixin"}}, "HTTP/1.1 204 No Content\r\n\r\n", true,
         nullptr, "", "POST /im/gateway/weixin/start "},
        {"success body never used", "unbind_im_gateway", {{"platform", "nim"}}, reply(200, "not json"), true, nullptr,
         "", "POST /im/gateway/nim/unbind "},
        {"stop-all", "stop_all_im_gateways", Json::object(), reply(200, "true"), true, nullptr, "",
         "POST /im/gateway/stop-all "},
        {"config that is not JSON", "get_im_config", Json::object(), reply(200, "plain words"), true, "plain words", "",
         "GET /im/config "},
        {"test report text", "test_im_gateway", {{"platform", "feishu"}}, reply(200, R"({"verdict":"pass"})"), true,
         R"({"verdict":"pass"})", "", "POST /im/gateway/feishu/test "},
        {"login status text", "get_weixin_login_status", Json::object(), reply(200, "{\"loginStatus\":\"idle\"}"), true,
         "{\"loginStatus\":\"idle\"}", "", "GET /im/gateway/weixin/login-status "},
        {"Latin-1 error body", "get_im_config", Json::object(), reply(503, "caf\xe9", "text/plain; charset=ISO-8859-1"),
         false, {}, "Failed to get IM config: caf\xc3\xa9", "GET /im/config "},
        {"GBK error body", "get_im_config", Json::object(), reply(503, "\xd6\xaa\xd6\xdb", "text/plain; charset=GBK"),
         false, {}, "Failed to get IM config: 知舟", "GET /im/config "},
        {"bad UTF-8 error body", "test_im_gateway", {{"platform", "weixin"}}, reply(502, "a\xff"), false, {},
         "Failed to test IM gateway: a\xef\xbf\xbd", "POST /im/gateway/weixin/test "},
        {"status without nim", "get_im_status", Json::object(),
         reply(200, R"({"dingtalk":{"connected":false},"feishu":{"connected":false},"telegram":{"connected":false},)"
                    R"("discord":{"connected":false},"weixin":{"connected":false}})"),
         false, {}, "Failed to parse IM status: error decoding response body", "GET /im/status "},
        {"status error", "get_im_status", Json::object(), reply(401, "Unauthorized"), false, {},
         "Failed to get IM status: Unauthorized", "GET /im/status "},
    };
    for (const auto &c : cases) {
        CannedServer server{{c.reply}};
        Commands commands{published(server.url())};
        auto outcome = commands.call(c.command, c.args);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
        if (c.ok)
            EXPECT_EQ(outcome.value, c.value) << c.name;
        else
            EXPECT_EQ(outcome.error, c.error) << c.name;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].rfind(c.request, 0), 0u) << c.name << ": " << requests[0];
        EXPECT_EQ(requests[0].find("x-fernwick-directory"), std::string::npos) << c.name;
        EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << c.name << ": no password, no header";
    }
}

TEST(ImBridge, SetConfigSendsCompactSortedJsonOrNothing)
{
    CannedServer server{{reply(200, "true")}};
    Commands commands{published(server.url())};
    EXPECT_TRUE(commands.call("set_im_config", {{"config", "[1, 2]"}}).ok);
    EXPECT_TRUE(commands.call("set_im_config", {{"config", R"( {"weixin":{"enabled":true},"feishu":{"b":1,"a":2,"b":3}} )"}}).ok);
    auto bad = commands.call("set_im_config", {{"config", "{"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.rfind("Invalid JSON config: parse error at line 1, column 2", 0), 0u) << bad.error;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "an invalid config sends nothing";
    EXPECT_EQ(requests[0].rfind("PUT /im/config ", 0), 0u);
    EXPECT_NE(requests[0].find("Content-Type: application/json"), std::string::npos);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n[1,2]")) << requests[0];
    EXPECT_TRUE(requests[1].ends_with(R"({"feishu":{"a":2,"b":3},"weixin":{"enabled":true}})")) << requests[1];
}

TEST(ImBridge, StatusIsHandedOnWithTheSixPlatformsOnly)
{
    CannedServer server{{reply(200, R"({"slack":{"connected":true},"weixin":{"connected":true,"started_at":"s","x":1},)"
                                    R"("dingtalk":[false,null,"e"],"feishu":{"connected":false},"telegram":{"connected":false},)"
                                    R"("discord":{"connected":false},"nim":{"connected":false}})",
                               "application/json")}};
    Commands commands{published(server.url())};
    auto outcome = commands.call("get_im_status");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value.size(), 6u);
    // The page receives the platforms and their fields in their declared order.
    EXPECT_TRUE(outcome.key_ordered);
    EXPECT_EQ(outcome.page_text,
              R"({"dingtalk":{"connected":false,"started_at":null,"last_error":"e"},)"
              R"("feishu":{"connected":false,"started_at":null,"last_error":null},)"
              R"("telegram":{"connected":false,"started_at":null,"last_error":null},)"
              R"("discord":{"connected":false,"started_at":null,"last_error":null},)"
              R"("nim":{"connected":false,"started_at":null,"last_error":null},)"
              R"("weixin":{"connected":true,"started_at":"s","last_error":null}})");
    EXPECT_EQ(outcome.value["weixin"], Json::parse(R"({"connected":true,"started_at":"s","last_error":null})"));
    EXPECT_EQ(outcome.value["dingtalk"], Json::parse(R"({"connected":false,"started_at":null,"last_error":"e"})"));
}

TEST(ImBridge, UnknownPlatformsAreRefusedBeforeAnyRequest)
{
    CannedServer server{{reply(200, "true")}};
    Commands commands{published(server.url())};
    for (const char *command : {"start_im_gateway", "stop_im_gateway", "unbind_im_gateway", "test_im_gateway"})
        for (const char *platform : {"slack", "../config", "weixin/../x", "", "WEIXIN"}) {
            auto outcome = commands.call(command, {{"platform", platform}});
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.error.find(std::string{"Unknown platform: "} + platform), std::string::npos) << outcome.error;
        }
    EXPECT_TRUE(server.requests().empty());
    auto missing = commands.call("start_im_gateway");
    EXPECT_FALSE(missing.ok) << "the dispatcher refuses a missing platform";
}

TEST(ImBridge, WaitsForStartUpAndReportsItsFailure)
{
    auto cell = std::make_shared<ReadyCell>();
    Commands commands{cell};
    auto pending = commands.start("set_im_config", {{"config", "not json"}});
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    cell->publish(std::string{"engine exited"});
    auto first = pending.get();
    EXPECT_EQ(first.error, "Server not ready: engine exited") << "the start-up failure wins over the JSON error";
    EXPECT_EQ(commands.call("get_im_status").error, "Server not ready: engine exited");

    auto abandoned = std::make_shared<ReadyCell>();
    Commands orphan{abandoned};
    auto waiting = orphan.start("get_im_config");
    abandoned->abandon();
    EXPECT_EQ(waiting.get().error, "Failed to get server status");
}

TEST(ImBridge, NoAnswerIsReportedWithTheUrl)
{
    int port = fernwick::testing::free_port();
    Commands commands{published("http://127.0.0.1:" + std::to_string(port))};
    EXPECT_EQ(commands.call("get_im_status").error,
              "Failed to get IM status: error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                  "/im/status)");
    Commands broken{published("not a url")};
    EXPECT_EQ(broken.call("stop_all_im_gateways").error, "Failed to stop all IM gateways: builder error");
}

TEST(ImBridge, AServerThatNeverAnswersRunsOutOfTime)
{
    CannedServer server{{std::nullopt}};
    Commands commands{published(server.url()), BridgeLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(300)}};
    auto outcome = commands.call("get_im_config");
    EXPECT_EQ(outcome.error, "Failed to get IM config: operation timed out for url (" + server.url() + "/im/config)");
}

TEST(ImBridge, ARedirectIsFollowedWithoutTheCredentials)
{
    CannedServer target{{reply(200, "{\"loginStatus\":\"idle\"}")}};
    CannedServer first{{"HTTP/1.1 307 Moved\r\nLocation: http://localhost:" + target.url().substr(17) +
                        "/elsewhere\r\nContent-Length: 0\r\n\r\n"}};
    Commands commands{published(first.url(), "secret")};
    auto outcome = commands.call("get_weixin_login_status");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NE(first.requests().at(0).find("Authorization: Basic ZmVybndpY2s6c2VjcmV0"), std::string::npos);
    EXPECT_EQ(target.requests().at(0).find("Authorization"), std::string::npos) << target.requests().at(0);
}

class ImBridgeEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<fernwick::testing::EngineProcess>(home.path(),
                                                                    std::map<std::string, std::string>{{"FERNWICK_SERVER_PASSWORD", "pw-im"}});
        ASSERT_TRUE(engine->wait_healthy());
        url = "http://" + engine->base();
    }

    fernwick::testing::TempHome home;
    std::unique_ptr<fernwick::testing::EngineProcess> engine;
    std::string url;
};

TEST_F(ImBridgeEngine, CarriesTheEnginePassword)
{
    Commands commands{published(url, "pw-im")};
    auto status = commands.call("get_im_status");
    ASSERT_TRUE(status.ok) << status.error;
    for (auto name : platform_names)
        EXPECT_EQ(status.value[std::string{name}]["connected"], false) << name;

    Commands without{published(url)};
    auto refused = without.call("get_im_status");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("Failed to get IM status: ", 0), 0u) << refused.error;
}

TEST_F(ImBridgeEngine, ConfigRoundTrip)
{
    Commands commands{published(url, "pw-im")};
    auto saved = commands.call("set_im_config", {{"config", R"({"weixin":{"enabled":true},"feishu":{"appId":"cli_1"},"extra":[1]})"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    auto read = commands.call("get_im_config");
    ASSERT_TRUE(read.ok) << read.error;
    auto config = Json::parse(read.value.get<std::string>());
    EXPECT_EQ(config["weixin"]["enabled"], true);
    EXPECT_EQ(config["feishu"]["appId"], "cli_1");
    EXPECT_EQ(config["extra"], Json::array({1}));
    EXPECT_TRUE(commands.call("stop_all_im_gateways").ok);
}

}  // namespace
}  // namespace velmor::im

namespace velmor::im {
namespace {

// An engine stand-in whose simulated WeChat login follows `timings` ("scan,confirm,expire" ms).
class ImEngine {
public:
    explicit ImEngine(const std::string &timings = "-1,-1,-1")
        : engine(home.path(), {{"FERNWICK_SERVER_PASSWORD", "pw-im"}, {"FERNWICK_IM_WEIXIN_LOGIN_MS", timings}}),
          ready(engine.wait_healthy()), commands(published("http://" + engine.base(), "pw-im"))
    {
    }

    Json status(const char *platform) const
    {
        auto outcome = commands.call("get_im_status");
        EXPECT_TRUE(outcome.ok) << outcome.error;
        return outcome.value[platform];
    }
    Json text_json(const std::string &command, Json args = Json::object()) const
    {
        auto outcome = commands.call(command, args);
        EXPECT_TRUE(outcome.ok) << command << ": " << outcome.error;
        return outcome.ok ? Json::parse(outcome.value.get<std::string>()) : Json();
    }
    std::string stored_file() const
    {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (entry.path().filename() == "im.json") {
                std::ifstream in(entry.path());
                return {std::istreambuf_iterator<char>(in), {}};
            }
        return {};
    }

    fernwick::testing::TempHome home;
    fernwick::testing::EngineProcess engine;
    bool ready;
    Commands commands;
};

TEST(ImEngineWeixin, LoginStatesFollowTheSimulatedPhone)
{
    struct Case {
        const char *timings;
        const char *login;
        bool connected;
        bool has_code;
    };
    const Case cases[] = {
        {"-1,-1,-1", "waiting_scan", false, true},
        {"0,-1,-1", "scanned", false, false},
        {"0,0,-1", "confirmed", true, false},
        {"-1,-1,0", "expired", false, false},
    };
    for (const auto &c : cases) {
        ImEngine engine{c.timings};
        ASSERT_TRUE(engine.ready);
        EXPECT_EQ(engine.text_json("get_weixin_login_status")["loginStatus"], "idle") << c.timings;
        ASSERT_TRUE(engine.commands.call("start_im_gateway", {{"platform", "weixin"}}).ok);
        auto login = engine.text_json("get_weixin_login_status");
        EXPECT_EQ(login["loginStatus"], c.login) << c.timings;
        if (c.has_code)
            EXPECT_EQ(login["qrcodeUrl"].get<std::string>().rfind("data:image/svg+xml;base64,", 0), 0u);
        else
            EXPECT_TRUE(login["qrcodeUrl"].is_null()) << c.timings;
        auto weixin = engine.status("weixin");
        EXPECT_EQ(weixin["connected"], c.connected) << c.timings;
        if (c.connected) {
            EXPECT_TRUE(weixin["started_at"].is_string());
            EXPECT_TRUE(login["botId"].is_string());
            EXPECT_EQ(engine.text_json("test_im_gateway", {{"platform", "weixin"}})["verdict"], "pass");
        }
        if (std::string{c.login} == "expired") {
            EXPECT_TRUE(weixin["last_error"].is_string());
            EXPECT_EQ(engine.text_json("test_im_gateway", {{"platform", "weixin"}})["verdict"], "fail");
        }

        ASSERT_TRUE(engine.commands.call("stop_im_gateway", {{"platform", "weixin"}}).ok);
        EXPECT_EQ(engine.status("weixin"), Json::parse(R"({"connected":false,"started_at":null,"last_error":null})"));
        EXPECT_EQ(engine.text_json("get_weixin_login_status")["loginStatus"], "idle") << c.timings;
    }
}

TEST(ImEngineFeishu, NeedsBothCredentialsAndKeepsTheSecretPrivate)
{
    ImEngine engine;
    ASSERT_TRUE(engine.ready);
    auto refused = engine.commands.call("start_im_gateway", {{"platform", "feishu"}});
    EXPECT_EQ(refused.error, "Failed to start IM gateway: The Feishu App ID and App Secret are required");
    EXPECT_EQ(engine.status("feishu")["last_error"], "The Feishu App ID and App Secret are required");
    EXPECT_EQ(engine.text_json("test_im_gateway", {{"platform", "feishu"}})["verdict"], "fail");

    ASSERT_TRUE(engine.commands.call("set_im_config", {{"config", R"({"feishu":{"enabled":true,"appId":"cli_a","appSecret":"s3cret"},"weixin":{"enabled":false}})"}}).ok);
    auto shown = engine.text_json("get_im_config");
    EXPECT_EQ(shown["feishu"]["appSecret"], "********") << "the secret never leaves the engine";
    EXPECT_EQ(shown["feishu"]["appId"], "cli_a");

    // The page writes back what it read: the mask keeps the stored secret.
    shown["feishu"]["appId"] = "cli_b";
    ASSERT_TRUE(engine.commands.call("set_im_config", {{"config", shown.dump()}}).ok);
    EXPECT_NE(engine.stored_file().find("s3cret"), std::string::npos);
    EXPECT_NE(engine.stored_file().find("cli_b"), std::string::npos);

    ASSERT_TRUE(engine.commands.call("start_im_gateway", {{"platform", "feishu"}}).ok);
    auto feishu = engine.status("feishu");
    EXPECT_EQ(feishu["connected"], true);
    EXPECT_TRUE(feishu["last_error"].is_null());
    auto report = engine.text_json("test_im_gateway", {{"platform", "feishu"}});
    EXPECT_EQ(report["platform"], "feishu");
    EXPECT_EQ(report["verdict"], "pass");
    EXPECT_TRUE(report["testedAt"].is_string());
    EXPECT_GE(report["checks"].size(), 2u);

    // A new secret replaces the stored one.
    shown["feishu"]["appSecret"] = "n3w";
    ASSERT_TRUE(engine.commands.call("set_im_config", {{"config", shown.dump()}}).ok);
    EXPECT_EQ(engine.stored_file().find("s3cret"), std::string::npos);
    EXPECT_NE(engine.stored_file().find("n3w"), std::string::npos);

    ASSERT_TRUE(engine.commands.call("stop_all_im_gateways").ok);
    EXPECT_EQ(engine.status("feishu")["connected"], false);

    ASSERT_TRUE(engine.commands.call("unbind_im_gateway", {{"platform", "feishu"}}).ok);
    EXPECT_FALSE(engine.text_json("get_im_config").contains("feishu"));
    EXPECT_EQ(engine.stored_file().find("n3w"), std::string::npos);
}

TEST(ImEngineOthers, UnreachablePlatformsSayWhy)
{
    ImEngine engine;
    ASSERT_TRUE(engine.ready);
    for (const char *platform : {"dingtalk", "telegram", "discord", "nim"}) {
        auto outcome = engine.commands.call("start_im_gateway", {{"platform", platform}});
        EXPECT_EQ(outcome.error, std::string{"Failed to start IM gateway: The "} + platform +
                                     " gateway is not available in this engine");
        auto status = engine.status(platform);
        EXPECT_EQ(status["connected"], false);
        EXPECT_TRUE(status["last_error"].is_string());
    }
}

}  // namespace
}  // namespace velmor::im
