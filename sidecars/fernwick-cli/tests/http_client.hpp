#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fernwick::testing {

struct HttpResponse {
    int status{0};  // 0 when no answer arrived
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    nlohmann::json json() const;
};

// A small blocking HTTP/1.1 client for loopback tests; one connection per request.
class HttpClient {
public:
    HttpClient(std::string host, int port);
    void set_credentials(std::string user, std::string password);
    void set_header(const std::string &name, const std::string &value) { m_headers[name] = value; }

    HttpResponse request(const std::string &method, const std::string &target, const std::string &body = {},
                         const std::map<std::string, std::string> &headers = {}) const;
    HttpResponse get(const std::string &target) const { return request("GET", target); }
    HttpResponse post(const std::string &target, const nlohmann::json &body) const
    {
        return request("POST", target, body.dump());
    }

    // Sends `head` (request line and headers, no body) and reads whatever answer comes back.
    HttpResponse send_head_only(const std::string &head) const;
    std::string authorization() const;
    const std::map<std::string, std::string> &headers() const { return m_headers; }
    const std::string &host() const { return m_host; }
    int port() const { return m_port; }

private:
    std::string m_host;
    int m_port;
    std::string m_user;
    std::string m_password;
    std::map<std::string, std::string> m_headers;
};

// Reads a server-sent event stream item by item.
class EventReader {
public:
    EventReader(const HttpClient &client, const std::string &target, const std::string &last_event_id = {});
    ~EventReader();
    bool connected() const;
    // The next data item parsed as JSON, or nothing after the timeout.
    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The next item whose payload type equals `type`, skipping others.
    std::optional<nlohmann::json> next_of(const std::string &type,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::string last_id() const { return m_last_id; }
    // How many comment-only items (the server's heartbeats) were read so far.
    std::size_t comments() const { return m_comments; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_last_id;
    std::size_t m_comments{0};
};

// A text WebSocket client.
class WebSocketClient {
public:
    WebSocketClient(const HttpClient &client, const std::string &target);
    ~WebSocketClient();
    bool connected() const;
    void send(const std::string &text);
    // Reads frames until their concatenation contains `needle` or the timeout passes.
    bool read_until(const std::string &needle, std::chrono::milliseconds timeout, std::string *seen = nullptr);
    // The code of the server's close frame once a read has met it; 0 before.
    int close_code() const;
    // Shuts the connection without a close frame, as a client that is killed does.
    void vanish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fernwick::testing
