/*
 * Drives Services directly through handle() on an in-memory database, and HttpServer over real
 * loopback sockets where connections matter. The fixture turns a method, target and body into a
 * Request, runs a streamed answer into a collecting sink and returns status, JSON and raw body
 * together. Two pieces of fixture state steer the tests: the captured log, from which SMS codes
 * are read back, and a clock that is moved forward to let codes and scans expire. Calls build on
 * what earlier ones left in the database, so their order within a test matters.
 */
#include "http_server.hpp"
#include "options.hpp"
#include "secrets.hpp"
#include "services.hpp"
#include "skill_filter.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

namespace online_services {
namespace {

namespace fs = std::filesystem;

// Gathers a streamed answer in memory. Both methods return true, so the producer sees a client
// that never goes away and runs to its end.
class CollectingSink final : public StreamSink {
public:
    bool begin(int code, std::string_view type) override
    {
        status = code;
        content_type = type;
        return true;
    }
    bool write(std::string_view data) override
    {
        // Appends, so the pieces of a stream can be compared as one text however they were cut.
        body += data;
        return true;
    }
    int status{0};
    std::string content_type;
    std::string body;
};

struct Answer {
    int status;
    // Holds a discarded value when the body is not JSON, as with file downloads and event streams;
    // such answers are checked through body.
    Json json;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type;
};

// Gives a test its own Services on an empty database, with the log and the clock in the test's
// hands. Members are destroyed in reverse order, so services goes before the database it refers
// to.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(init_secrets());
        // An in-memory database vanishes when closed, so users, tokens and ids start afresh in
        // each test.
        auto opened = Database::open(":memory:");
        db = std::move(std::get<std::unique_ptr<Database>>(opened));
        options.data = "/unused";
        services = std::make_unique<Services>(options, *db, [this](const std::string &line) { log.push_back(line); });
        // The callback reads the member at each call, so "clock += 61" in a test takes effect at
        // once. It is installed before initialise so that the setup can already run on the test's
        // time.
        services->set_clock([this] { return clock; });
        services->initialise();
    }

    // Sends one request through the services without a socket. Header names must be given in lower
    // case, because the map goes in as it is and lookups are exact.
    Answer call(const std::string &method, const std::string &target, const std::string &body = {},
                std::map<std::string, std::string> headers = {})
    {
        Request request;
        request.method = method;
        const auto question = target.find('?');
        // Decodes the path alone, with "+" left as it is; the query is split off first so that an
        // escaped "?" in the path is not taken for its start. The result is used unchecked, so the
        // path must hold well-formed escapes.
        request.path = *percent_decode(target.substr(0, question), false);
        if (question != std::string::npos)
            request.query = parse_query(target.substr(question + 1));
        request.headers = std::move(headers);
        request.body = body;
        request.origin = "http://127.0.0.1:9";
        auto response = services->handle(request);
        // A streamed answer has its status and type only once the function has run, so it is run
        // to the end here and the sink's values replace those of the response.
        if (response.stream) {
            CollectingSink sink;
            response.stream(sink);
            response.status = sink.status;
            response.body = sink.body;
            response.content_type = sink.content_type;
        }
        // The last argument makes parse return a discarded value for a body that is not JSON
        // instead of throwing.
        return {response.status, Json::parse(response.body, nullptr, false), response.body, response.headers, response.content_type};
    }

    std::string sms_code(const std::string &phone)
    {
        // The first group takes the purpose in brackets, whichever it is, and the second the six
        // digits, which is why match[2] is returned.
        const std::regex pattern{"sms code for " + phone + " \\((\\w+)\\): (\\d{6})"};
        std::smatch match;
        // Searches from the newest line back, since a phone may have been sent several codes. An
        // empty result means that none was logged.
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (std::regex_search(*it, match, pattern))
                return match[2];
        return {};
    }

    // Registers and logs in; returns the session cookie header and the user id.
    std::pair<std::map<std::string, std::string>, std::string> logged_in(const std::string &name)
    {
        // The answer is ignored on purpose of reuse: for a name that exists the registration fails
        // and the login below still works, so a test may call this again for the same user.
        call("POST", "/api/user/register", Json{{"username", name}, {"password", "password123"}, {"password2", "password123"}}.dump());
        auto answer = call("POST", "/api/user/login", Json{{"username", name}, {"password", "password123"}}.dump());
        std::string cookie;
        for (const auto &[header, value] : answer.headers)
            if (header == "Set-Cookie")
                cookie = value.substr(0, value.find(';'));
        const auto id = std::to_string(answer.json["data"]["id"].get<std::int64_t>());
        // Both headers are needed together: the services compare the id named here with the user
        // of the session.
        return {{{"cookie", cookie}, {"new-api-user", id}}, id};
    }

    // A new code scanned by `openid`, looked up as the login page does, then the login itself.
    Answer scan_and_login(const std::string &openid)
    {
        // Conversion to a string throws if the answer holds no scene, which fails the test at this
        // point.
        const std::string scene = call("GET", "/wechat-api/api/wechat/qrcode").json["scene"];
        call("POST", "/wechat-api/approve", Json{{"scene", scene}, {"openid", openid}}.dump());
        // Looking the code up is a step of its own in the login; without it the approved scan does
        // not count, as a later test shows.
        call("GET", "/wechat-api/api/wechat/user?code=" + scene, "", {{"authorization", "velmor_wechat_access_token_2026"}});
        return call("POST", "/sms-api/wechat-login", Json{{"openid", openid}}.dump());
    }

    Options options;
    std::unique_ptr<Database> db;
    std::unique_ptr<Services> services;
    std::vector<std::string> log;
    // Counted in seconds. Starting from a fixed value keeps the expiry tests independent of the
    // real time.
    std::int64_t clock{1'800'000'000};
};

TEST(RequestText, PercentEscapesAndQueriesDecodeOrAreRefused)
{
    struct Case {
        std::string text;
        bool plus_is_space;
        std::optional<std::string> decoded;
    };
    // The cases pair the two meanings of "+": kept in a path, a blank in a query, where "%2B"
    // still gives a real plus. Escapes are accepted in either letter case, and one that is cut
    // short or not hexadecimal refuses the whole text.
    const Case cases[] = {
        {"/skills/a%20b", false, "/skills/a b"},
        {"a+b", false, "a+b"},
        {"a+b%2B", true, "a b+"},
        {"%E4%BD%A0%e5%a5%bd", false, "你好"},
        {"100%", false, std::nullopt},
        {"%4", false, std::nullopt},
        {"%G1", false, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;

    // In the query below, the empty pair between "&&" is skipped, "flag" gets an empty value, the
    // second "page" loses to the first and "bad" is dropped for its escape. The last key shows
    // that names are decoded too.
    const std::map<std::string, std::string> expected{{"q", "a b+c"}, {"page", "2"}, {"flag", ""}, {"名", "值"}};
    EXPECT_EQ(parse_query("q=a+b%2Bc&&page=2&flag&page=3&bad=%G1&%E5%90%8D=%E5%80%BC"), expected);
}

TEST(Passwords, AreSaltedArgon2idHashesThatVerifyOnlyTheRightPassword)
{
    ASSERT_TRUE(init_secrets());
    auto first = hash_password("correct horse");
    auto second = hash_password("correct horse");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->starts_with("$argon2id$"));
    // The plain password must not appear inside the stored text.
    EXPECT_EQ(first->find("correct horse"), std::string::npos);
    EXPECT_NE(*first, *second);  // own salt each time
    EXPECT_TRUE(verify_password(*first, "correct horse"));
    EXPECT_TRUE(verify_password(*second, "correct horse"));
    // Differs from the right password in its last letter, so a check of just the beginning would
    // be caught.
    EXPECT_FALSE(verify_password(*first, "correct horsf"));
    EXPECT_FALSE(verify_password(*first, ""));
    // Text that is no hash at all has to count as a mismatch, not as an error.
    EXPECT_FALSE(verify_password("not a hash", "correct horse"));
}

TEST(Listening, OnlyLoopbackAddressesAreAccepted)
{
    struct Case {
        std::string host;
        bool accepted;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"::1", true},          {"[::1]", true},
                 {"localhost", true}, {"0.0.0.0", false}, {"::", false},           {"192.168.1.10", false},
                 {"10.0.0.1", false}, {"example.com", false}, {"", false}};
    // The rule is tested at both places that apply it: the option parser and the server's start.
    // The refused hosts include the wildcard addresses, which would listen on other interfaces as
    // well.
    for (const auto &c : cases) {
        auto parsed = parse_options({"--data", "/tmp/x", "--host", c.host});
        EXPECT_EQ(std::holds_alternative<Options>(parsed), c.accepted) << c.host;
        // Start is tried for refused hosts alone, so no listener is opened here. The empty handler
        // is never called.
        if (!c.accepted) {
            EXPECT_TRUE(std::holds_alternative<std::string>(HttpServer::start(c.host, 0, {}))) << c.host;
        }
    }
}

TEST(CommandLine, RefusesIncompleteOrForeignSettings)
{
    // Covers a missing data folder, a port above 65535, a number with trailing text, a model
    // service on another host or with https, an unknown option and an option without its value.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"--port", "80"},
        {"--data", "d", "--port", "70000"},
        {"--data", "d", "--port", "12x"},
        {"--data", "d", "--model-service", "http://api.example.com/v1"},
        {"--data", "d", "--model-service", "https://127.0.0.1/v1"},
        {"--data", "d", "--bogus", "1"},
        {"--data"},
    };
    for (const auto &args : refused)
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_options(args))) << (args.empty() ? "" : args.back());
    // Accepts both "--data=d" and the form with a separate value. The slash at the end of the
    // model service is removed, so that a path can be appended to it later.
    auto parsed = parse_options({"--data=d", "--port", "8790", "--model-service", "http://127.0.0.1:4100/v1/"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    EXPECT_EQ(std::get<Options>(parsed).port, 8790);
    EXPECT_EQ(std::get<Options>(parsed).model_service, "http://127.0.0.1:4100/v1");
}

TEST(Listening, RequestsNamingAnotherHostAreRefusedOverTheSocket)
{
    // Port 0 lets the system choose a free port, which is then read back through port(), so runs
    // at the same time do not collide.
    auto started = HttpServer::start("127.0.0.1", 0, [](const Request &) { return json_response(200, {{"ok", true}}); });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HttpServer>>(started));
    auto &server = std::get<std::unique_ptr<HttpServer>>(started);
    // The connection goes to the loopback address in each case; only the Host header changes. The
    // returned text is the status line.
    auto fetch = [&](const std::string &host) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket{io};
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
        boost::asio::write(socket, boost::asio::buffer("GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
        std::string answer;
        boost::system::error_code ec;
        // Reads until the server closes the connection, which "Connection: close" asks for. The
        // end of the stream arrives as an error code, so the overload that throws would not do.
        boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
        return answer.substr(0, answer.find("\r\n"));
    };
    EXPECT_EQ(fetch("127.0.0.1:" + std::to_string(server->port())), "HTTP/1.1 200 OK");
    EXPECT_EQ(fetch("localhost"), "HTTP/1.1 200 OK");
    EXPECT_EQ(fetch("evil.example:80"), "HTTP/1.1 403 Forbidden");
    // Starts like a loopback address but is an ordinary name, so comparing just the beginning of
    // the host would let it through.
    EXPECT_EQ(fetch("127.0.0.1.evil.example"), "HTTP/1.1 403 Forbidden");
    server->stop();
}

TEST_F(ServicesTest, BadInputGetsTheServicesOwnErrorAnswers)
{
    const std::string token_header = "x-velmor-token";
    // One row is one refused request. The pointer is needed because the services report errors in
    // different places: "/message", "/error/message" or, for a single field, "/data/tags/message".
    struct Case {
        std::string method, target, body;
        std::map<std::string, std::string> headers;
        int status;
        std::string pointer, message;  // a JSON pointer into the answer and the text expected there
    } cases[] = {
        {"POST", "/api/user/register", "not json", {}, 400, "/message", "无效的参数"},
        {"POST", "/api/user/register", R"({"username":"abcdefghijklm","password":"password1"})", {}, 400, "/message", "username is too long (at most 12 characters)"},
        {"POST", "/api/user/register", R"({"username":"bob","password":"short"})", {}, 400, "/message", "password is too short (at least 8 characters)"},
        {"POST", "/api/user/register", R"({"username":"bob","password":"password1","password2":"password2"})", {}, 400, "/message", "passwords do not match"},
        {"POST", "/api/user/login", R"({"username":"nobody","password":"password1"})", {}, 401, "/message", "用户名或密码错误，或用户已被封禁"},
        {"GET", "/api/user/self", "", {}, 401, "/message", "无权进行此操作，未登录且未提供 access token"},
        {"POST", "/api/token/", "{}", {{"cookie", "session=forged"}, {"new-api-user", "1"}}, 401, "/message", "无权进行此操作，未登录且未提供 access token"},
        {"POST", "/v1/chat/completions", "{}", {{"authorization", "Bearer sk-nope"}}, 401, "/error/message", "无效的令牌"},
        {"POST", "/sms-api/send", R"({"phone":"1380000000","purpose":"login"})", {}, 400, "/message", "手机号格式不正确"},
        {"POST", "/sms-api/send", R"({"phone":"13800000000","purpose":"reset"})", {}, 400, "/message", "未知的验证码用途"},
        {"POST", "/sms-api/sms-login", R"({"phone":"13800000000","sms_code":"123456"})", {}, 400, "/message", "验证码错误或已过期"},
        {"POST", "/sms-api/wechat-login", R"({"openid":"o_never_scanned"})", {}, 404, "/message", "未知的微信用户"},
        {"POST", "/sms-api/user-info", R"({"token":"sk-nope"})", {}, 401, "/message", "令牌无效"},
        {"GET", "/wechat-api/api/wechat/check?scene=unknown", "", {}, 404, "/message", "二维码不存在或已过期"},
        {"GET", "/wechat-api/api/wechat/user?code=x", "", {{"authorization", "wrong"}}, 401, "/message", "访问令牌无效"},
        {"POST", "/wechat-api/approve", R"({"scene":"unknown"})", {}, 404, "/message", "二维码不存在或已过期"},
        {"GET", "/msg-api/unread-count", "", {}, 401, "/message", "令牌无效"},
        {"GET", "/skills-api/api/collections/skills/records?filter=name%3D%3D", "", {}, 400, "/message", "Something went wrong while processing your request. Invalid filter parameters."},
        {"GET", "/skills-api/api/collections/skills/records?sort=content", "", {}, 400, "/message", "Something went wrong while processing your request. Invalid sort parameters."},
        {"GET", "/skills-api/api/collections/skills/records/missing", "", {}, 404, "/message", "The requested resource wasn't found."},
        {"POST", "/skills-api/api/collections/skills/records", R"({"name":"ok-name","description":"d","content":"c","tags":["official"]})", {}, 400, "/data/tags/message", "Only the service marks official skills."},
        {"GET", "/scholar-api/api/digest?date=2026-02-30", "", {}, 400, "/message", "date must be a calendar date as YYYY-MM-DD"},
        {"GET", "/scholar-api/api/papers/search?q=%20", "", {}, 400, "/message", "q must not be empty"},
        {"POST", "/scholar-api/api/topics?user_id=u", R"({"topics":"all"})", {}, 400, "/message", "the body must be {topics: [{name, keywords}], preferred_journals: [names]}"},
        {"POST", "/speech/v1/audio/transcriptions", "", {}, 401, "/error/message", "Invalid token"},
        {"POST", "/speech/v1/audio/transcriptions", "x", {{"authorization", "Bearer k"}, {"content-type", "application/json"}}, 400, "/error/message", "The request must be multipart/form-data with a file field"},
        {"GET", "/api/user/login", "", {}, 405, "/message", "Method GET is not allowed on /api/user/login"},
        {"GET", "/nowhere", "", {}, 404, "/message", "No such route: GET /nowhere"},
    };
    // Rows run against the same fixture without a login. Limits are probed close to the edge: the
    // long username has 13 letters where 12 are allowed, and the short phone number has 10 digits.
    for (const auto &c : cases) {
        auto answer = call(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << answer.body;
        // Stops the test when an answer is not JSON, since the pointer lookups below need a parsed
        // value.
        ASSERT_FALSE(answer.json.is_discarded()) << c.target;
        const Json::json_pointer pointer{c.pointer};
        ASSERT_TRUE(answer.json.contains(pointer)) << c.target << " " << answer.body;
        EXPECT_EQ(answer.json[pointer], c.message) << c.target;
    }
    // Kept out of the table because this answer is plain text, which the JSON checks of the loop
    // would reject.
    auto missing = call("GET", "/python/downloads/cpython.tar.gz");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no local Python builds: start velmor-online-services with --python-builds DIR\n");
}

TEST_F(ServicesTest, TokensAreFoundOnlyForTheirOwnerAndOpenTheOtherServices)
{
    auto [alice, alice_id] = logged_in("alice");
    auto [bob, bob_id] = logged_in("bob");
    // Registering a taken name comes back with the database's own message. It also shows that
    // names are unique.
    EXPECT_EQ(call("POST", "/api/user/register", R"({"username":"alice","password":"password123"})").json["message"],
              "UNIQUE constraint failed: users.username");

    // Twelve tokens are more than one page of ten, so the listing below has to be split.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(call("POST", "/api/token/", R"({"name":"Velmor Auto Token","remain_quota":10000000000,"unlimited_quota":false})", alice).status, 200);
    // Pages count from 0. The first holds ids 12 down to 3, leaving 2 and 1 for the next.
    auto listed = call("GET", "/api/token/?p=0&size=10", "", alice).json;
    ASSERT_EQ(listed["data"].size(), 10u);
    EXPECT_EQ(listed["data"][0]["id"], 12);  // newest first
    const std::string key = listed["data"][0]["key"];
    EXPECT_TRUE(key.starts_with("sk-"));
    // Three characters of "sk-" and 48 after them.
    EXPECT_EQ(key.size(), 51u);
    EXPECT_EQ(call("GET", "/api/token/?p=1&size=10", "", alice).json["data"].size(), 2u);
    // Bob has no tokens; a list that ignored the owner would show him Alice's.
    EXPECT_TRUE(call("GET", "/api/token/?p=0&size=10", "", bob).json["data"].empty());

    // Alice's valid session combined with Bob's id must not be enough: the cookie and the header
    // have to name the same user.
    auto mismatched = alice;
    mismatched["new-api-user"] = bob_id;
    EXPECT_EQ(call("GET", "/api/user/self", "", mismatched).json["message"], "无权进行此操作，New-Api-User 与登录用户不匹配");

    // No model service is set in this test, so the services answer by themselves and echo the
    // user's text.
    auto chat = call("POST", "/v1/chat/completions",
                     R"({"model":"MiniMax/MiniMax-M2.7","messages":[{"role":"user","content":"hello there"}]})",
                     {{"authorization", "Bearer " + key}});
    ASSERT_EQ(chat.status, 200);
    EXPECT_EQ(chat.json["choices"][0]["message"]["content"], "Echo: hello there");
    auto self = call("GET", "/api/user/self", "", alice).json["data"];
    // The call is charged to the owner of the key. The same 1000 appears as used and is missing
    // from the starting quota of 2,000,000.
    EXPECT_EQ(self["used_quota"], 1000);
    EXPECT_EQ(self["quota"], 2'000'000 - 1000);

    // The chat key also opens the message centre, where the seeded notices are unread for a new
    // user.
    EXPECT_EQ(call("GET", "/msg-api/unread-count", "", {{"x-velmor-token", key}}).json["data"]["count"], 4);
    EXPECT_EQ(call("POST", "/sms-api/user-info", Json{{"token", key}}.dump()).json["data"]["username"], "alice");

    // A changed password is the only one that logs in afterwards.
    ASSERT_EQ(call("PUT", "/api/user/self", R"({"password":"new-password"})", alice).status, 200);
    // The old password must fail as well; checking just the new one would not show that it was
    // replaced.
    EXPECT_EQ(call("POST", "/api/user/login", R"({"username":"alice","password":"password123"})").status, 401);
    EXPECT_EQ(call("POST", "/api/user/login", R"({"username":"alice","password":"new-password"})").status, 200);
}

// Puts a second HttpServer in the place of the model service, so requests really travel over a
// socket and can be compared with what was sent.
TEST_F(ServicesTest, ChatCompletionsPassThroughTheModelServiceOrReportItUnreachable)
{
    std::string received;
    // The handler runs on a thread of the upstream server and fills received, which the test reads
    // once the call has been answered. The word "limit" in the body selects the error answer.
    auto upstream = HttpServer::start("127.0.0.1", 0, [&received](const Request &request) {
        received = request.method + " " + request.path + " " + request.body + " [" + request.header("authorization") + "]";
        if (request.body.find("limit") != std::string::npos)
            return json_response(429, {{"error", {{"message", "Rate limit reached"}}}});
        return text_response(200, "text/event-stream", "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n");
    });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HttpServer>>(upstream));
    // Remembered now because the port is still needed after the server has been stopped.
    const auto port = std::get<std::unique_ptr<HttpServer>>(upstream)->port();

    // Builds Services anew for the given model service on the same database, then logs in, creates
    // a token and chats with it. On the second and third use "carol" already exists, and the login
    // alone succeeds. The body is returned too, for comparison with what arrived upstream.
    auto chat_with = [&](const std::string &model_service, const std::string &content) {
        options.model_service = model_service;
        services = std::make_unique<Services>(options, *db, [this](const std::string &line) { log.push_back(line); });
        services->set_clock([this] { return clock; });
        auto [session, id] = logged_in("carol");
        call("POST", "/api/token/", R"({"name":"t"})", session);
        // The list is sorted newest first, so the first entry is the token just created.
        const std::string key = call("GET", "/api/token/", "", session).json["data"][0]["key"];
        const std::string body = Json{{"model", "Pro/zai-org/GLM-5"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", content}}}}}.dump();
        return std::pair{call("POST", "/v1/chat/completions", body, {{"authorization", "Bearer " + key}}), body};
    };

    auto [streamed, body] = chat_with("http://127.0.0.1:" + std::to_string(port) + "/v1", "hello");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.body, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(streamed.content_type, "text/event-stream");
    // The base ends in "/v1" and "/chat/completions" is added to it, giving the path seen here.
    // The empty brackets are what Request::header returns for an absent header.
    EXPECT_EQ(received, "POST /v1/chat/completions " + body + " []");  // sent on unchanged, without the user's token

    // An error of the model service keeps its status, its text and its type on the way to the
    // client, though a stream was asked for.
    auto [limited, _] = chat_with("http://127.0.0.1:" + std::to_string(port) + "/v1", "limit");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json["error"]["message"], "Rate limit reached");
    EXPECT_EQ(limited.content_type, "application/json");

    // After the stop nothing listens on the port, so connecting fails and the services answer 502
    // themselves, naming the URL they tried.
    std::get<std::unique_ptr<HttpServer>>(upstream)->stop();
    auto [unreachable, __] = chat_with("http://127.0.0.1:" + std::to_string(port) + "/v1", "hello");
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_TRUE(unreachable.json["error"]["message"].get<std::string>().starts_with(
        "The model service at http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions could not be reached"))
        << unreachable.body;
}

// Walks through one phone number on the test clock. The steps depend on each other: a code must be
// spent, voided or expired and the waiting time over before the next one is sent.
TEST_F(ServicesTest, SmsCodesAreSingleUseLimitedInTriesAndTimeAndRateLimited)
{
    auto send = [&](const std::string &phone, const std::string &purpose) {
        return call("POST", "/sms-api/send", Json{{"phone", phone}, {"purpose", purpose}}.dump());
    };
    auto login = [&](const std::string &phone, const std::string &code) {
        return call("POST", "/sms-api/sms-login", Json{{"phone", phone}, {"sms_code", code}}.dump());
    };

    // The blanks around the number are to be trimmed, since the code is then looked up in the log
    // under the bare number.
    ASSERT_EQ(send(" 13800000001 ", "login").status, 200);
    const auto code = sms_code("13800000001");
    ASSERT_EQ(code.size(), 6u);
    // The clock has not moved since the first code, so the full 60 seconds remain.
    auto again = send("13800000001", "login");
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.json["message"], "发送过于频繁，请 60 秒后再试");
    auto first = login("13800000001", code);
    ASSERT_EQ(first.status, 200) << first.body;
    // The first login with an unknown number creates the account, named "p" and the number.
    EXPECT_EQ(first.json["data"]["username"], "p13800000001");
    EXPECT_TRUE(first.json["token"].get<std::string>().starts_with("sk-"));
    // The code was right a moment ago, so what is refused here is its second use.
    EXPECT_EQ(login("13800000001", code).status, 400);  // used up

    // Five wrong tries void the code; the right one is refused after them.
    clock += 61;
    ASSERT_EQ(send("13800000001", "login").status, 200);
    const auto second = sms_code("13800000001");
    // Chosen so that it cannot equal the real code by chance.
    const std::string wrong = second == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login("13800000001", wrong).status, 400);
    // The clock stands still since the code was sent, so the refusal comes from the five tries and
    // not from its age.
    EXPECT_EQ(login("13800000001", second).status, 400);

    // An expired code, and a code sent for binding, do not log in.
    clock += 61;
    ASSERT_EQ(send("13800000001", "login").status, 200);
    const auto third = sms_code("13800000001");
    // Moves past the lifetime of the code. The waiting time between codes is over by then too, so
    // the next send is accepted without another step.
    clock += 301;
    EXPECT_EQ(login("13800000001", third).status, 400);
    ASSERT_EQ(send("13800000001", "bind").status, 200);
    // The newest line in the log is the binding code. It is fresh and has the right digits, so
    // just its purpose can be the reason for the refusal.
    EXPECT_EQ(login("13800000001", sms_code("13800000001")).status, 400);
}

// Follows one user from an unknown scan through binding a phone to a plain login, then lets an
// unused code expire.
TEST_F(ServicesTest, WechatLoginNeedsABoundPhoneOnceAndTheSceneExpires)
{
    const std::string scene = call("GET", "/wechat-api/api/wechat/qrcode").json["scene"];
    EXPECT_EQ(call("GET", "/wechat-api/api/wechat/check?scene=" + scene).json["scanned"], false);
    ASSERT_EQ(call("POST", "/wechat-api/approve", Json{{"scene", scene}, {"openid", "o_alice"}}.dump()).status, 200);
    // A code is approved once; the second approval is a conflict even without naming a user.
    EXPECT_EQ(call("POST", "/wechat-api/approve", Json{{"scene", scene}}.dump()).status, 409);
    // The default access token is the login page's own, sent as the page sends it (no scheme).
    auto user = call("GET", "/wechat-api/api/wechat/user?code=" + scene, "", {{"authorization", "velmor_wechat_access_token_2026"}});
    EXPECT_EQ(user.json["data"], "o_alice");
    // A known user without a phone is told to bind one. This does not use up the scan, which the
    // binding below still needs.
    auto unbound = call("POST", "/sms-api/wechat-login", R"({"openid":"o_alice"})");
    EXPECT_EQ(unbound.json["needBind"], true);

    ASSERT_EQ(call("POST", "/sms-api/send", R"({"phone":"13900000000","purpose":"bind"})").status, 200);
    auto bound = call("POST", "/sms-api/wechat-bind", Json{{"openid", "o_alice"}, {"phone", "13900000000"}, {"sms_code", sms_code("13900000000")}}.dump());
    ASSERT_EQ(bound.status, 200) << bound.body;
    // The account belongs to the phone number, so its name comes from there. The binding used up
    // the earlier scan, and a new one is made.
    EXPECT_EQ(scan_and_login("o_alice").json["data"]["username"], "p13900000000");

    const std::string late = call("GET", "/wechat-api/api/wechat/qrcode").json["scene"];
    // One step past the lifetime of a code. Looking it up and approving it are both answered as if
    // it did not exist.
    clock += 601;
    EXPECT_EQ(call("GET", "/wechat-api/api/wechat/check?scene=" + late).status, 404);
    EXPECT_EQ(call("POST", "/wechat-api/approve", Json{{"scene", late}}.dump()).status, 404);
}

// Knowing a user's openid must not be enough to log in: a scan has to be approved, looked up,
// unexpired, made by that user and not yet used.
TEST_F(ServicesTest, WechatLoginNeedsAScanCompletedHereForEachLogin)
{
    // A known, bound WeChat user.
    ASSERT_EQ(scan_and_login("o_bob").json["needBind"], true);
    ASSERT_EQ(call("POST", "/sms-api/send", R"({"phone":"13900000002","purpose":"bind"})").status, 200);
    ASSERT_EQ(call("POST", "/sms-api/wechat-bind", Json{{"openid", "o_bob"}, {"phone", "13900000002"}, {"sms_code", sms_code("13900000002")}}.dump()).status, 200);

    struct Case {
        const char *name;
        std::function<Answer()> attempt;
        int status;
    };
    // The cases run in this order on shared state. The one for "o_carol" leaves a scan that the
    // case with the late binding relies on, after the case between them has moved the clock past
    // its expiry.
    const Case cases[] = {
        {"a bare openid without a scan", [&] { return call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})"); }, 401},
        {"a scanned code nobody looked up",
         [&] {
             const std::string scene = call("GET", "/wechat-api/api/wechat/qrcode").json["scene"];
             call("POST", "/wechat-api/approve", Json{{"scene", scene}, {"openid", "o_bob"}}.dump());
             // Approved but not looked up, so the middle step of the login is missing.
             return call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})");
         },
         401},
        {"another user's scan", [&] {
             scan_and_login("o_carol");
             // A scan that is ready for one openid must not serve another.
             return call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})");
         }, 401},
        {"a scan that is used up", [&] {
             // The first login succeeds and takes the scan with it; the second, with nothing else
             // changed, is refused.
             EXPECT_EQ(scan_and_login("o_bob").status, 200);
             return call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})");
         }, 401},
        {"a scan that has expired", [&] {
             const std::string scene = call("GET", "/wechat-api/api/wechat/qrcode").json["scene"];
             call("POST", "/wechat-api/approve", Json{{"scene", scene}, {"openid", "o_bob"}}.dump());
             call("GET", "/wechat-api/api/wechat/user?code=" + scene, "", {{"authorization", "velmor_wechat_access_token_2026"}});
             // The scan was complete and would have been accepted before this step.
             clock += 601;
             return call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})");
         }, 401},
        {"a binding after the scan expired", [&] {
             // The SMS code is new and correct, so the refusal can be put down to the expired scan
             // alone.
             call("POST", "/sms-api/send", R"({"phone":"13900000003","purpose":"bind"})");
             return call("POST", "/sms-api/wechat-bind",
                         Json{{"openid", "o_carol"}, {"phone", "13900000003"}, {"sms_code", sms_code("13900000003")}}.dump());
         }, 401},
        {"a fresh scan", [&] { return scan_and_login("o_bob"); }, 200},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message, which the shared lines below could not tell apart
        // otherwise.
        SCOPED_TRACE(c.name);
        auto answer = c.attempt();
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // A refusal must not carry a token along with its error status.
        EXPECT_FALSE(answer.json.contains("token") && c.status != 200);
    }
    EXPECT_EQ(scan_and_login("o_bob").json["message"], "登录成功");
    // The successful login just before used up its scan, so the same request now asks for a new
    // one.
    EXPECT_EQ(call("POST", "/sms-api/wechat-login", R"({"openid":"o_bob"})").json["message"], "请先扫码登录");
}

TEST_F(ServicesTest, ASignedOutTokenIsRefusedEverywhere)
{
    ASSERT_EQ(call("POST", "/sms-api/send", R"({"phone":"13800000009","purpose":"login"})").status, 200);
    auto login = call("POST", "/sms-api/sms-login", Json{{"phone", "13800000009"}, {"sms_code", sms_code("13800000009")}}.dump());
    const std::string token = login.json["token"];
    const std::string other = scan_and_login("o_erin").json.value("token", "");
    // Shows that the token works before the logout; otherwise the refusals below would prove
    // nothing.
    ASSERT_EQ(call("POST", "/sms-api/user-info", Json{{"token", token}}.dump()).status, 200);

    ASSERT_EQ(call("POST", "/sms-api/logout", Json{{"token", token}}.dump()).status, 200);
    // The services that accept this token are asked one after the other, since each has its own
    // entry point for it.
    EXPECT_EQ(call("POST", "/sms-api/user-info", Json{{"token", token}}.dump()).status, 401);
    EXPECT_EQ(call("GET", "/msg-api/messages", "", {{"x-velmor-token", token}}).status, 401);
    EXPECT_EQ(call("POST", "/v1/chat/completions", R"({"model":"m","messages":[]})", {{"authorization", "Bearer " + token}}).status, 401);
    // Signing out twice is refused like an unknown token, so the caller cannot mistake it for a
    // second success.
    EXPECT_EQ(call("POST", "/sms-api/logout", Json{{"token", token}}.dump()).status, 401);
    EXPECT_EQ(call("POST", "/sms-api/logout", R"({"token":"sk-unknown"})").status, 401);
}

// Two logins of one user stand for two devices. The session that changes the password survives,
// the other one ends.
TEST_F(ServicesTest, APasswordChangeEndsTheOtherSessions)
{
    auto [first, id] = logged_in("frank");
    // Done by hand and not through logged_in, which would first try to register the name again.
    auto second_login = call("POST", "/api/user/login", Json{{"username", "frank"}, {"password", "password123"}}.dump());
    std::string second_cookie;
    for (const auto &[header, value] : second_login.headers)
        if (header == "Set-Cookie")
            second_cookie = value.substr(0, value.find(';'));
    const std::map<std::string, std::string> second{{"cookie", second_cookie}, {"new-api-user", id}};
    // The second session has to work beforehand, so that the 401 below can be traced to the
    // password change.
    ASSERT_EQ(call("GET", "/api/user/self", "", second).status, 200);

    ASSERT_EQ(call("PUT", "/api/user/self", R"({"password":"new-password-1"})", first).status, 200);
    EXPECT_EQ(call("GET", "/api/user/self", "", second).status, 401);  // the other device is signed out
    EXPECT_EQ(call("GET", "/api/user/self", "", first).status, 200);   // the one that changed it stays
    EXPECT_EQ(call("POST", "/api/user/login", Json{{"username", "frank"}, {"password", "password123"}}.dump()).status, 401);

    ASSERT_EQ(call("GET", "/api/user/logout", "", first).status, 200);
    // The cookie is still sent after the logout, so the session must have ended on the server and
    // not just in the client.
    EXPECT_EQ(call("GET", "/api/user/self", "", first).status, 401);
}

TEST(Passwords, AtMostABoundedNumberAreHashedAtOnce)
{
    ASSERT_TRUE(init_secrets());
    std::vector<std::thread> logins;
    // The threads overlap so that hashing is asked for by several at once. A request over the
    // limit has to wait and succeed, since each of the twelve must return a hash.
    for (int i = 0; i < 12; ++i)
        logins.emplace_back([] { EXPECT_TRUE(hash_password("a login storm")); });
    for (auto &login : logins)
        login.join();
    // The peak is at least 1 because hashes were made. The upper bound is the constant itself, so
    // changing the limit needs no change here.
    EXPECT_GE(password_hash_peak(), 1u);
    EXPECT_LE(password_hash_peak(), concurrent_password_hashes);
}

// Sends the start of a request and nothing more, as an idle or stalled client does.
boost::asio::ip::tcp::socket stalled_client(boost::asio::io_context &io, std::uint16_t port)
{
    boost::asio::ip::tcp::socket socket{io};
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // The empty line that ends the headers is left out, so the server keeps waiting for the rest.
    // The returned socket holds the connection open until the caller drops it.
    boost::asio::write(socket, boost::asio::buffer(std::string{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"}));
    return socket;
}

std::string first_line(boost::asio::ip::tcp::socket &socket)
{
    std::string answer;
    boost::system::error_code ec;
    // Blocks until the server closes the connection. If nothing was sent, find gives npos and the
    // result is an empty string.
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    return answer.substr(0, answer.find("\r\n"));
}

// Fills the server with two stalled clients, checks that a third is turned away, then waits for
// the time-out to free the places.
TEST(Listening, CapsConnectionsAndClosesThoseThatStopSending)
{
    ServerLimits limits;
    limits.max_connections = 2;
    // Short enough for a quick test, yet the third client has to connect and be refused before the
    // first two are cut off.
    limits.read_timeout = std::chrono::milliseconds{500};
    auto started = HttpServer::start("127.0.0.1", 0, [](const Request &) { return json_response(200, {{"ok", true}}); }, limits);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HttpServer>>(started));
    auto &server = std::get<std::unique_ptr<HttpServer>>(started);
    boost::asio::io_context io;

    auto first = stalled_client(io, server->port());
    auto second = stalled_client(io, server->port());
    // A connect can succeed before the server has counted the connection, so the number is polled:
    // at most 600 waits of 50 ms, about 30 seconds, and normally far fewer.
    for (int i = 0; i < 600 && server->connection_count() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    ASSERT_EQ(server->connection_count(), 2u);

    auto third = stalled_client(io, server->port());
    EXPECT_EQ(first_line(third), "HTTP/1.1 503 Service Unavailable");

    // The stalled requests are cut off: the server closes them without an answer.
    EXPECT_EQ(first_line(first), "");
    EXPECT_EQ(first_line(second), "");
    // Clients may see the close slightly before the server lowers its count, so this is polled as
    // well.
    for (int i = 0; i < 600 && server->connection_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_EQ(server->connection_count(), 0u);

    // A complete request after the time-outs shows that the freed places are given out again.
    boost::asio::ip::tcp::socket fourth{io};
    fourth.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    boost::asio::write(fourth, boost::asio::buffer(std::string{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}));
    EXPECT_EQ(first_line(fourth), "HTTP/1.1 200 OK");
    server->stop();
}

TEST(SkillFilter, EvaluatesTheMarketplaceExpressionsAndRefusesOthers)
{
    // The fields are name, description, scenario, submitter and tags, in this order. The two
    // skills differ in each of them, so a case can match one without the other.
    const SkillFields pdf{"pdf-extract", "Extracts text from PDF papers", "", "velmor", {"official", "docs"}};
    const SkillFields weekly{"weekly-report", "Writes a report", "每周五", "lin", {}};
    // An empty filter matches everything. "~" looks for a part and ignores case, while "=" on tags
    // needs a whole tag: "docs" matches and "doc" does not. The case with escaped quotes matches
    // neither skill and is there to show that it parses.
    struct Case {
        std::string filter;
        bool pdf_matches, weekly_matches;
    } cases[] = {
        {"", true, true},
        {R"((name~"pdf" || description~"pdf"))", true, false},
        {R"((name~"PDF" || description~"PDF") && tags~"official")", true, false},
        {R"(tags!~"official")", false, true},
        {R"((name~"report" || description~"report") && tags!~"official")", false, true},
        {R"(tags="docs")", true, false},
        {R"(tags="doc")", false, false},
        {R"(submitter!="velmor")", false, true},
        {R"(scenario~"周五")", false, true},
        {R"(name~"say \"hi\"")", false, false},
        {R"(name~'weekly')", false, true},
    };
    for (const auto &c : cases) {
        auto parsed = SkillFilter::parse(c.filter);
        ASSERT_TRUE(std::holds_alternative<SkillFilter>(parsed)) << c.filter;
        EXPECT_EQ(std::get<SkillFilter>(parsed).matches(pdf), c.pdf_matches) << c.filter;
        EXPECT_EQ(std::get<SkillFilter>(parsed).matches(weekly), c.weekly_matches) << c.filter;
    }
    // Refused are a lone name, an unknown field, an open quote, a dangling "&&", an open bracket,
    // text after the end and an unknown operator. The last one is balanced but nested 40 deep, so
    // depth alone is the reason.
    for (const std::string &bad : std::vector<std::string>{"name", R"(content~"x")", R"(name~"x)", R"(name~"x" &&)", R"((name~"x")", R"(name~"x" ; DROP)",
                                  R"(name > "x")", std::string(40, '(') + R"(name~"x")" + std::string(40, ')')})
        EXPECT_TRUE(std::holds_alternative<std::string>(SkillFilter::parse(bad))) << bad;
}

TEST_F(ServicesTest, DownloadsStayInsideTheirFolders)
{
    // The process id in the name keeps test runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("online-services-test-" + std::to_string(::getpid()));
    fs::create_directories(root / "builds" / "20260101");
    std::ofstream{root / "builds" / "20260101" / "cpython-3.12.tar.gz"} << "archive";
    std::ofstream{root / "secret.txt"} << "secret";
    fs::create_directories(root / "packages");
    std::ofstream{root / "packages" / "Foo_Bar-1.0-py3-none-any.whl"} << "wheel";
    // The link lies inside the builds folder and points out of it, so checking the requested path
    // as text would not notice.
    fs::create_symlink(root / "secret.txt", root / "builds" / "link.tar.gz");
    options.python_builds = root / "builds";
    options.python_packages = root / "packages";
    // Services is built again because the folders are set after SetUp ran. The database was
    // already prepared there.
    services = std::make_unique<Services>(options, *db, [this](const std::string &line) { log.push_back(line); });

    EXPECT_EQ(call("GET", "/python/downloads/20260101/cpython-3.12.tar.gz").body, "archive");
    // The targets climb out with plain and escaped dots, from a subfolder, through the link, with
    // a doubled slash and with an escaped slash. call() decodes the path first, so "..%2F" reaches
    // the route as "../".
    for (const std::string &target : std::vector<std::string>{"/python/downloads/../secret.txt", "/python/downloads/%2e%2e/secret.txt",
                                     "/python/downloads/20260101/../../secret.txt", "/python/downloads/link.tar.gz",
                                     "/python/downloads//etc/passwd", "/pypi/files/..%2Fsecret.txt"})
        EXPECT_EQ(call("GET", target).status, 404) << target;

    // The project is asked for as "foo-bar" though the file says "Foo_Bar": names are compared in
    // lower case with "_" turned into "-".
    auto project = call("GET", "/pypi/simple/foo-bar/");
    EXPECT_EQ(project.status, 200);
    // The link keeps the file's own spelling and carries the SHA-256 of its content, with which an
    // installer can check the download.
    EXPECT_NE(project.body.find("/pypi/files/Foo_Bar-1.0-py3-none-any.whl#sha256=" + sha256_hex("wheel")), std::string::npos);
    EXPECT_NE(call("GET", "/pypi/simple/").body.find("href=\"/pypi/simple/foo-bar/\""), std::string::npos);
    EXPECT_EQ(call("GET", "/pypi/files/Foo_Bar-1.0-py3-none-any.whl").body, "wheel");
    // The checks above do not stop the test when they fail, so the folder is removed then too.
    fs::remove_all(root);
}

}  // namespace
}  // namespace online_services
