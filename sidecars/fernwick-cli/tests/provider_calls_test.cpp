// A user's own OpenAI-compatible provider failing in the ways real ones do, against the real engine:
// a provider on loopback answers each call with the bytes a case gives it and keeps the request it
// got, so a case sees both what the engine sent and what the turn says afterwards.
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

// Answers the n-th connection with the n-th of `answers` (the last one again once they run out), sent
// as it is, then closes it, or, when `hold` is set, keeps it open without a further byte until the
// provider ends; keeps each request.
class RawProvider {
public:
    explicit RawProvider(std::string answer, const char *address = "127.0.0.1", bool hold = false)
        : RawProvider{std::vector<std::string>{std::move(answer)}, address, hold}
    {}

    explicit RawProvider(std::vector<std::string> answers, const char *address = "127.0.0.1", bool hold = false)
        : m_answers{std::move(answers)}, m_hold{hold}
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &where.sin_addr);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t length = sizeof where;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&where), &length);
        m_root = "http://" + std::string{address} + ":" + std::to_string(ntohs(where.sin_port));
        m_thread = std::thread{[this] { serve(); }};
    }

    ~RawProvider()
    {
        m_stop = true;
        m_thread.join();
        for (const int held : m_held)
            ::close(held);
        ::close(m_fd);
    }

    const std::string &root() const { return m_root; }
    std::vector<std::string> heads() const
    {
        std::lock_guard lock{m_mutex};
        return m_heads;
    }
    std::vector<nlohmann::json> bodies() const
    {
        std::lock_guard lock{m_mutex};
        return m_bodies;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[8192];
            std::size_t head_end = std::string::npos;
            std::size_t length = 0;
            while (true) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
                if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    length = at < head_end ? std::stoul(request.substr(at + 16)) : 0;
                }
                if (head_end != std::string::npos && request.size() >= head_end + 4 + length)
                    break;
            }
            std::size_t answered = 0;
            {
                std::lock_guard lock{m_mutex};
                answered = m_heads.size();
                m_heads.push_back(request.substr(0, head_end));
                m_bodies.push_back(nlohmann::json::parse(
                    head_end == std::string::npos ? std::string{} : request.substr(head_end + 4), nullptr, false));
            }
            const auto &answer = m_answers[std::min(answered, m_answers.size() - 1)];
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (m_hold) {
                m_held.push_back(client);
                continue;
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    std::vector<std::string> m_answers;
    bool m_hold;
    std::vector<int> m_held;
    int m_fd{-1};
    std::string m_root;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::vector<nlohmann::json> m_bodies;
};

std::string data(const nlohmann::json &delta, const char *finish = nullptr)
{
    nlohmann::json chunk = {{"id", "c"},
                            {"object", "chat.completion.chunk"},
                            {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}};
    if (finish)
        chunk["choices"][0]["finish_reason"] = finish;
    return "data: " + chunk.dump() + "\n\n";
}

std::string chunked(const std::string &piece)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    return std::string{size} + "\r\n" + piece + "\r\n";
}

const std::string stream_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string answer_with(int status, const char *reason, const char *type, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// An engine whose default model is `mine/m` of a provider at `base_url`; `options`, `key` (stored as
// the user typed it, through the credential route) and the `entry` fields are the provider's.
struct ProviderEngine : ProjectEngine {
    ProviderEngine(const std::string &base_url, const nlohmann::json &options = nlohmann::json::object(),
                   const std::string &key = {}, const nlohmann::json &entry = nlohmann::json::object(),
                   std::map<std::string, std::string> env = {})
    {
        nlohmann::json all = {{"baseURL", base_url}};
        all.update(options);
        nlohmann::json provider = {{"name", "My Server"},
                                   {"npm", "@ai-sdk/openai-compatible"},
                                   {"options", all},
                                   {"models", {{"m", {{"name", "M"}}}}}};
        provider.update(entry);
        const nlohmann::json config = {{"model", "mine/m"}, {"provider", {{"mine", provider}}}};
        home.write(".config/velmor/fernwick.json", config.dump());
        EXPECT_TRUE(start(std::move(env)));
        if (!key.empty()) {
            EXPECT_EQ(client->request("PUT", "/auth/mine", nlohmann::json{{"type", "api"}, {"key", key}}.dump()).status,
                      200);
        }
    }

    // Sends a prompt and gives the assistant message the turn ended with.
    nlohmann::json turn(const std::string &text)
    {
        const auto session = new_session();
        const auto answer = client->post("/session/" + session + "/message",
                                         {{"agent", "build"}, {"parts", {{{"type", "text"}, {"text", text}}}}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
};

std::string streamed_text(const nlohmann::json &message)
{
    std::string text;
    for (const auto &part : message["parts"])
        if (part["type"] == "text")
            text += part["text"].get<std::string>();
    return text;
}

bool holds(const std::string &text, const std::string &piece)
{
    return text.find(piece) != std::string::npos;
}

TEST(ProviderCalls, BrokenAnswersEndTheTurnWithWhatWentWrongAndKeepWhatArrived)
{
    const auto first = data({{"role", "assistant"}, {"content", "First half"}});
    const std::string html = "<!DOCTYPE HTML>\n<html><body><h1>Error response</h1><p>Error code: 404</p></body></html>\n";
    const std::string done = chunked("data: [DONE]\n\n") + "0\r\n\r\n";
    // Some providers answer a failure with 200, and some ignore "stream": true.
    const auto json_ok = [](const std::string &body) { return answer_with(200, "OK", "application/json", body); };
    const std::string whole = R"({"id":"c","object":"chat.completion","choices":[{"index":0,)"
                              R"("message":{"role":"assistant","content":"A whole reply."},"finish_reason":"stop"}]})";
    struct Case {
        const char *name;
        std::string answer;
        std::string path;      // appended to the provider's root to make the base URL
        std::string message;   // the turn's error message holds this
        std::string kept;      // the streamed text kept in the message
        std::string not_shown; // the error message does not hold this
        std::string also{};    // the error message holds this too
        const char *error = "APIError";
    };
    const Case cases[] = {
        {"a data line that is not JSON",
         stream_head + chunked(first) + chunked("data: {not json at all\n\n") +
             chunked(data({{"content", ", second half."}})) + chunked(data(nlohmann::json::object(), "stop")) +
             chunked("data: [DONE]\n\n") + "0\r\n\r\n",
         "/v1", "The provider's stream has a line that is not JSON: {not json at all", "First half", "second half"},
        {"a stream cut in the middle", stream_head + chunked(first), "/v1", "The provider's stream broke off",
         "First half", "Could not reach"},
        {"a web page for a base URL without /v1", answer_with(404, "Not Found", "text/html", html), "",
         "The provider answered HTTP 404 at http://127.0.0.1:", "", "<html"},
        {"a short text body", answer_with(404, "Not Found", "text/plain", "no route here\n"), "/v1",
         "The provider answered HTTP 404 at http://127.0.0.1:", "", "", "/v1/chat/completions: no route here"},
        {"an error object with HTTP 200",
         json_ok(R"({"error":{"message":"Insufficient balance on sk-test-key-1","type":"billing"}})"), "/v1",
         "Insufficient balance on [redacted]", "", "sk-test-key-1"},
        {"an error text with HTTP 200", json_ok(R"({"error":"model is loading"})"), "/v1", "model is loading", "",
         "stream"},
        {"a whole reply instead of a stream", json_ok(whole), "/v1",
         "The provider answered with one whole reply instead of a stream", "", "ended"},
        {"a web page with HTTP 200", answer_with(200, "OK", "text/html; charset=utf-8", html), "",
         "The provider answered with a web page (text/html) instead of a stream at http://127.0.0.1:", "", "<html"},
        {"plain text with HTTP 200", answer_with(200, "OK", "text/plain", "Service is up\n"), "/v1",
         "The provider answered with text/plain instead of a stream at http://127.0.0.1:", "", "",
         "/v1/chat/completions: Service is up"},
        {"a stream of [DONE] alone", stream_head + done, "/v1", "The provider's stream ended without an answer", "",
         ""},
        {"an empty stream", stream_head + "0\r\n\r\n", "/v1", "The provider's stream ended without an answer", "", ""},
        {"a stream that ends before its finish", stream_head + chunked(first) + "0\r\n\r\n", "/v1",
         "The provider's stream ended before the reply was finished", "First half", ""},
        {"an error event",
         stream_head + chunked(first) +
             chunked("event: error\ndata: {\"error\":{\"message\":\"Upstream overloaded\"}}\n\n") + done,
         "/v1", "Upstream overloaded", "First half", "not JSON"},
        {"an error event in plain text", stream_head + chunked("event: error\ndata: upstream timed out\n\n") + done,
         "/v1", "upstream timed out", "", "not JSON"},
        {"a chunk whose fields have other types",
         stream_head + chunked(first) +
             chunked("data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":\"0\","
                     "\"function\":{\"name\":\"read\"}}]}}]}\n\n") +
             done,
         "/v1", "The provider's stream has a chunk that cannot be read: {\"choices\"", "First half", ""},
        {"a reply cut at the output limit",
         stream_head + chunked(first) + chunked(data(nlohmann::json::object(), "length")) + done, "/v1",
         "The reply was cut off: it reached the model's output limit", "First half", "", "",
         "MessageOutputLengthError"},
        {"nothing but a finish at the output limit",
         stream_head + chunked(data({{"role", "assistant"}}, "length")) + done, "/v1",
         "The reply was cut off: it reached the model's output limit", "", "", "", "MessageOutputLengthError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawProvider provider{c.answer};
        ProviderEngine e{provider.root() + c.path, {{"apiKey", "sk-test-key-1"}}};
        const auto message = e.turn("hello");
        const auto &error = message["info"]["error"];
        ASSERT_TRUE(error.is_object()) << message.dump();
        EXPECT_EQ(error["name"], c.error);
        const std::string text = error["data"]["message"];
        EXPECT_TRUE(holds(text, c.message)) << text;
        EXPECT_TRUE(holds(text, c.also)) << text;
        if (!c.not_shown.empty()) {
            EXPECT_FALSE(holds(text, c.not_shown)) << text;
        }
        EXPECT_EQ(streamed_text(message), c.kept);
        EXPECT_TRUE(holds(provider.heads().at(0), "POST " + c.path + "/chat/completions ")) << provider.heads().at(0);
        EXPECT_EQ(provider.heads().size(), 1u) << "nothing is tried again once the answer began or was refused";
    }
}

const std::string stream_end = chunked("data: [DONE]\n\n") + "0\r\n\r\n";

std::string read_call(const std::string &arguments, const char *finish)
{
    const nlohmann::json call = {{"index", 0},
                                 {"id", "call_1"},
                                 {"type", "function"},
                                 {"function", {{"name", "read"}, {"arguments", arguments}}}};
    return stream_head + chunked(data({{"role", "assistant"}, {"tool_calls", {call}}})) +
           chunked(data(nlohmann::json::object(), finish)) + stream_end;
}

TEST(ProviderCalls, ToolCallsTheProviderBrokeAreToldInTheirCards)
{
    const auto reply = stream_head + chunked(data({{"role", "assistant"}, {"content", "Done."}})) +
                       chunked(data(nlohmann::json::object(), "stop")) + stream_end;
    struct Case {
        const char *name;
        std::string answer;
        std::string tool_error;  // the read card's error
        std::string turn_error;  // the turn's error message; empty when the turn goes on and ends well
        std::size_t calls;       // model calls the turn made
    };
    const Case cases[] = {
        {"arguments that are not JSON", read_call(R"({"filePath": "READ)", "tool_calls"),
         R"(The model's arguments for read are not JSON: {"filePath": "READ)", "", 2},
        {"a call cut at the output limit", read_call(R"({"filePath": "READ)", "length"),
         "Not run: the reply was cut off at the model's output limit",
         "The reply was cut off: it reached the model's output limit", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawProvider provider{std::vector<std::string>{c.answer, reply}};
        ProviderEngine e{provider.root() + "/v1", {{"apiKey", "sk-test-key-1"}}};
        const auto last = e.turn("read the file");
        const auto all = e.client->get("/session/" + last["info"]["sessionID"].get<std::string>() + "/message").json();
        nlohmann::json tool;
        for (const auto &message : all)
            for (const auto &part : message["parts"])
                if (part["type"] == "tool")
                    tool = part;
        ASSERT_TRUE(tool.is_object()) << all.dump();
        EXPECT_EQ(tool["state"]["status"], "error");
        EXPECT_EQ(tool["state"]["error"], c.tool_error);
        if (c.turn_error.empty()) {
            EXPECT_FALSE(last["info"].contains("error")) << last.dump();
            EXPECT_EQ(streamed_text(last), "Done.");
        } else {
            EXPECT_EQ(last["info"]["error"]["data"]["message"], c.turn_error) << last.dump();
        }
        ASSERT_EQ(provider.heads().size(), c.calls);
        if (c.calls < 2)
            continue;
        // The model is told what went wrong, in a conversation the provider can read.
        const auto sent = provider.bodies().at(1)["messages"];
        ASSERT_TRUE(sent.is_array()) << provider.bodies().at(1).dump();
        bool told = false;
        for (const auto &message : sent) {
            if (message.contains("tool_calls")) {
                const std::string arguments = message["tool_calls"][0]["function"]["arguments"];
                EXPECT_TRUE(nlohmann::json::accept(arguments)) << arguments;
            }
            if (message["role"] == "tool")
                told = holds(message["content"], c.tool_error);
        }
        EXPECT_TRUE(told) << sent.dump();
    }
}

TEST(ProviderCalls, ChunksThatSayTheirErrorIsNullAreAnAnswer)
{
    auto chunk = [](const nlohmann::json &delta, const nlohmann::json &finish) {
        const nlohmann::json body = {{"id", "c"},
                                     {"error", nullptr},
                                     {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
        return chunked("data: " + body.dump() + "\n\n");
    };
    RawProvider provider{stream_head + chunk({{"role", "assistant"}, {"content", "Hello."}}, nullptr) +
                         chunk(nlohmann::json::object(), "stop") + stream_end};
    ProviderEngine e{provider.root() + "/v1", {{"apiKey", "sk-test-key-1"}}};
    const auto message = e.turn("hello");
    EXPECT_FALSE(message["info"].contains("error")) << message.dump();
    EXPECT_EQ(streamed_text(message), "Hello.");
}

// A provider that goes silent, before its answer or in its middle, ends the call at the stall
// limit (one second here) without waiting for it again; what streamed before stays.
TEST(ProviderCalls, AProviderThatGoesSilentEndsTheTurnOnce)
{
    const std::map<std::string, std::string> one_second = {{"FERNWICK_PROVIDER_STALL_SECONDS", "1"}};
    struct Case {
        const char *name;
        std::string sent;  // what comes before the silence
        std::string kept;
    };
    const Case cases[] = {
        {"nothing at all", "", ""},
        {"the stream's headers", stream_head, ""},
        {"the first words", stream_head + chunked(data({{"role", "assistant"}, {"content", "First half"}})),
         "First half"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawProvider provider{c.sent, "127.0.0.1", true};
        ProviderEngine e{
            provider.root() + "/v1", {{"apiKey", "sk-test-key-1"}}, {}, nlohmann::json::object(), one_second};
        const auto message = e.turn("hello");
        const auto &error = message["info"]["error"];
        ASSERT_TRUE(error.is_object()) << message.dump();
        EXPECT_EQ(error["data"]["message"], "The provider stopped answering: nothing came for 1 second");
        EXPECT_EQ(streamed_text(message), c.kept);
        EXPECT_EQ(provider.heads().size(), 1u);
    }
}

// Stop ends a turn wherever its model call waits: on a provider that sends nothing, on one that sent
// its headers and nothing more, and in the wait before a retry the provider asked for.
TEST(ProviderCalls, StopEndsATurnWhileItsProviderKeepsItWaiting)
{
    const std::string busy = R"({"error":{"message":"Overloaded, come back in ten minutes"}})";
    struct Case {
        const char *name;
        std::string answer;
        bool hold;           // the connection stays open after the answer
        const char *status;  // the session's status while it waits
    };
    const Case cases[] = {
        {"nothing sent", "", true, "busy"},
        {"headers sent", stream_head, true, "busy"},
        {"a retry asked for in ten minutes",
         "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nretry-after-ms: 600000\r\n"
         "Content-Length: " +
             std::to_string(busy.size()) + "\r\nConnection: close\r\n\r\n" + busy,
         false, "retry"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawProvider provider{c.answer, "127.0.0.1", c.hold};
        ProviderEngine e{provider.root() + "/v1", {{"apiKey", "sk-test-key-1"}}};
        const auto session = e.new_session();
        auto *client = e.client.get();
        auto answer = std::async(std::launch::async, [client, session] {
            return client->post("/session/" + session + "/message",
                                {{"agent", "build"}, {"parts", {{{"type", "text"}, {"text", "hello"}}}}});
        });
        std::string status;
        for (int i = 0; i < 3000 && (provider.heads().empty() || status != c.status); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            status = e.client->get("/session/status").json().value(session, nlohmann::json::object()).value("type", "");
        }
        ASSERT_EQ(status, c.status);
        ASSERT_EQ(e.client->post("/session/" + session + "/abort", nlohmann::json::object()).status, 200);
        const auto message = answer.get().json();
        EXPECT_EQ(message["info"]["error"]["name"], "MessageAbortedError") << message.dump();
        EXPECT_EQ(provider.heads().size(), 1u);
    }
}

// Words that came in one burst before the provider paused are stored and passed on while it stays
// quiet, not only once its next piece comes: an engine that ends in the pause has kept all of them.
TEST(ProviderCalls, WordsThatCameBeforeAPauseAreKeptDuringIt)
{
    std::string burst = stream_head + chunked(data({{"role", "assistant"}, {"content", ""}}));
    std::string whole;
    for (int i = 1; i <= 30; ++i) {
        const auto piece = "Word " + std::to_string(i) + ". ";
        whole += piece;
        burst += chunked(data({{"content", piece}}));
    }
    RawProvider provider{burst, "127.0.0.1", true};
    ProviderEngine e{provider.root() + "/v1", {{"apiKey", "sk-test-key-1"}}};
    const auto session = e.new_session();
    auto *client = e.client.get();
    auto answer = std::async(std::launch::async, [client, session] {
        return client->post("/session/" + session + "/message",
                            {{"agent", "build"}, {"parts", {{{"type", "text"}, {"text", "hello"}}}}});
    });
    std::string stored;
    for (int i = 0; i < 3000 && stored != whole; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto &message : e.client->get("/session/" + session + "/message").json())
            if (message["info"]["role"] == "assistant")
                stored = streamed_text(message);
    }
    EXPECT_EQ(stored, whole);
    ASSERT_EQ(e.client->post("/session/" + session + "/abort", nlohmann::json::object()).status, 200);
    EXPECT_EQ(streamed_text(answer.get().json()), whole);
}

TEST(ProviderCalls, TheKeyGoesOutWithoutItsBlanksAndNeverComesBackInTheTurn)
{
    const std::string key = "sk-walk-0123456789";
    const std::string refusal =
        R"({"error":{"message":"Incorrect API key provided: )" + key + R"(","code":"invalid_api_key"}})";
    RawProvider provider{answer_with(401, "Unauthorized", "application/json", refusal)};
    // The key dialog stores a key as it was typed, with the blanks of a careless paste.
    ProviderEngine e{provider.root() + "/v1", nlohmann::json::object(), "  " + key + " \n"};
    const auto message = e.turn("hello");
    ASSERT_EQ(provider.heads().size(), 1u);
    EXPECT_TRUE(holds(provider.heads()[0], "\r\nAuthorization: Bearer " + key + "\r\n")) << provider.heads()[0];

    const auto &error = message["info"]["error"];
    EXPECT_EQ(error["name"], "ProviderAuthError");
    EXPECT_EQ(error["data"]["message"], "My Server refused the API key: Incorrect API key provided: [redacted]");
    const auto stored = e.client->get("/session/" + message["info"]["sessionID"].get<std::string>() + "/message");
    EXPECT_FALSE(holds(stored.body, key));
    // Only the credential store holds it: not the sessions' store, not the engine's log.
    for (const auto &entry : fs::recursive_directory_iterator(e.home.path()))
        if (entry.is_regular_file() && entry.path().filename() != "auth.json") {
            EXPECT_FALSE(holds(read_file(entry.path()), key)) << entry.path();
        }
}

TEST(ProviderCalls, TheProvidersOwnHeadersGoWithEveryCall)
{
    // Not on 127.0.0.1, so that only its headers make the provider usable without a key.
    RawProvider provider{stream_head + chunked(data({{"role", "assistant"}, {"content", "Hello."}})) +
                             chunked(data(nlohmann::json::object(), "stop")) + chunked("data: [DONE]\n\n") +
                             "0\r\n\r\n",
                         "127.0.0.2"};
    ProviderEngine e{provider.root() + "/v1",
                     {{"headers",
                       {{"X-Api-Key", "team-key"},
                        {"authorization", "Token from-headers"},
                        {"X-Broken", "one\r\nX-Injected: two"}}}}};
    const auto connected = e.client->get("/provider").json()["connected"];
    EXPECT_NE(std::find(connected.begin(), connected.end(), "mine"), connected.end()) << connected.dump();

    const auto message = e.turn("hello");
    EXPECT_FALSE(message["info"].contains("error")) << message.dump();
    EXPECT_EQ(streamed_text(message), "Hello.");
    ASSERT_EQ(provider.heads().size(), 1u);
    const auto head = provider.heads()[0];
    EXPECT_TRUE(holds(head, "\r\nX-Api-Key: team-key\r\n")) << head;
    EXPECT_TRUE(holds(head, "\r\nauthorization: Token from-headers")) << head;
    EXPECT_FALSE(holds(head, "X-Injected")) << head;
    EXPECT_FALSE(holds(head, "X-Broken")) << head;
}

TEST(ProviderCalls, AKeyNamedByAnEnvironmentVariableIsReadFromTheEngineEnvironment)
{
    const auto answer = stream_head + chunked(data({{"role", "assistant"}, {"content", "Hello."}})) +
                        chunked(data(nlohmann::json::object(), "stop")) + chunked("data: [DONE]\n\n") + "0\r\n\r\n";
    RawProvider provider{answer, "127.0.0.2"};
    ProviderEngine e{provider.root() + "/v1", nlohmann::json::object(), {}, {{"env", {"UNSET_WALK_KEY", "MY_WALK_KEY"}}},
                     {{"MY_WALK_KEY", "sk-from-the-environment"}}};
    const auto connected = e.client->get("/provider").json()["connected"];
    EXPECT_NE(std::find(connected.begin(), connected.end(), "mine"), connected.end()) << connected.dump();
    const auto message = e.turn("hello");
    EXPECT_EQ(streamed_text(message), "Hello.") << message.dump();
    ASSERT_EQ(provider.heads().size(), 1u);
    EXPECT_TRUE(holds(provider.heads()[0], "\r\nAuthorization: Bearer sk-from-the-environment\r\n")) << provider.heads()[0];
}

TEST(ProviderCalls, ABaseUrlThatIsNoAddressFailsAtOnce)
{
    ProviderEngine e{"http://api.example .com/v1", {{"apiKey", "sk-test-key-1"}}};
    const auto message = e.turn("hello");
    const auto &error = message["info"]["error"];
    EXPECT_EQ(error["name"], "APIError") << message.dump();
    EXPECT_TRUE(holds(error["data"]["message"], "The provider's base URL cannot be used: http://api.example .com/v1"))
        << error.dump();
}

TEST(ProviderCalls, AUserAndPasswordInTheBaseUrlAreNotShown)
{
    const std::string html = "<!DOCTYPE HTML>\n<html><body><h1>Error response</h1></body></html>\n";
    RawProvider provider{answer_with(404, "Not Found", "text/html", html)};
    const std::string credentials = "walker:pass-in-url-42@";
    struct Case {
        const char *name;
        std::string base_url;
        std::string shown; // the message holds this address
    };
    const Case cases[] = {
        {"a refused call", "http://" + credentials + provider.root().substr(7), "at " + provider.root() + "/chat/completions"},
        {"a base URL that is no address", "http://" + credentials + "api.example .com/v1",
         "cannot be used: http://api.example .com/v1/chat/completions"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProviderEngine e{c.base_url, {{"apiKey", "sk-test-key-1"}}};
        const auto message = e.turn("hello");
        const std::string text = message["info"]["error"]["data"]["message"];
        EXPECT_TRUE(holds(text, c.shown)) << text;
        EXPECT_FALSE(holds(text, "pass-in-url-42")) << text;
        EXPECT_FALSE(holds(text, "walker")) << text;
    }
}

}  // namespace
