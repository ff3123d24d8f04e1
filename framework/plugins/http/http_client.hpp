#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.hpp"

namespace framework::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
    std::string method{"GET"};
    std::string url;
    HeaderList headers;
    std::string body;
    bool has_body{false};
};

// The final response's status line and headers, after redirects.
struct ResponseHead {
    long status{0};
    std::string status_text;
    std::string url;
    HeaderList headers;
    // The whole body, when it had already ended as the head was handed over (send_with_body only);
    // the request is then over and nothing is left to read.
    std::optional<std::string> body;
};

// The next piece of a response body; `done` with empty data once the body has ended.
struct BodyChunk {
    std::string data;
    bool done{false};
};

struct ClientOptions {
    std::filesystem::path cookie_jar;          // cookies are kept here across runs; empty keeps them in memory
    std::string user_agent{"Velmor"};
    long connect_timeout_ms{30'000};
    long max_redirects{10};
    std::size_t max_buffered_bytes{1 << 20};   // a body the page does not read pauses the transfer here
};

// The shell's HTTP client: every transfer runs on one dedicated thread (a curl multi handle), so
// long-lived event streams never take a worker away from other requests. All members may be
// called from any thread; callbacks run on the client's own thread and must not block.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options);
    ~HttpClient();  // cancels what is still running and writes the cookie jar
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Registers a request without sending it; the id names it in every later call, and so does the
    // caller's `key` when it gives one (until the request is over), so that it can be cancelled
    // before its id is known to whoever cancels it.
    std::uint64_t create(FetchRequest request, std::string key = {});
    // Sends the request; `on_head` gets the final response head, or the failure.
    void send(std::uint64_t id, std::function<void(Result<ResponseHead>)> on_head);
    // Sends the request like send(), but hands the head over once the client has taken in what the
    // socket held with it, carrying the whole body when the response has ended by then: a small
    // answer arrives in one step, without reads. Streams and bodies still arriving are read as usual.
    void send_with_body(std::uint64_t id, std::function<void(Result<ResponseHead>)> on_head);
    // Answers with the next buffered piece of the body as soon as there is one.
    void read_body(std::uint64_t id, std::function<void(Result<BodyChunk>)> on_chunk);
    // Stops the transfer at once and forgets the request; waiting callbacks get a failure.
    void cancel(std::uint64_t id);
    // The same for the request registered with this key; nothing when none is open under it.
    void cancel(const std::string &key);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace messages {
inline constexpr std::string_view cancelled = "Request cancelled";
inline constexpr std::string_view unknown_request = "The request was not found; it may have ended or been cancelled.";
}  // namespace messages

}  // namespace framework::http
