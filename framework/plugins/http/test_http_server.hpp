#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection gets its own thread and the
// handler answers one request at a time, either at once or as a chunked stream.
namespace framework::testing {

struct TestRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(std::string_view name) const;  // first value, case-insensitive; empty when absent
};

class TestConnection {
public:
    virtual ~TestConnection() = default;
    virtual void respond(int status, const std::vector<std::pair<std::string, std::string>> &headers,
                         std::string_view body) = 0;
    // Sends the status line and headers of a chunked response; then write_chunk as often as needed.
    virtual void start_stream(int status, const std::vector<std::pair<std::string, std::string>> &headers) = 0;
    // False once the peer has gone away.
    virtual bool write_chunk(std::string_view data) = 0;
    virtual void end_stream() = 0;
    // Ends the connection where it stands, as a server that fails halfway through an answer.
    virtual void close() = 0;
};

class TestHttpServer {
public:
    using Handler = std::function<void(const TestRequest &, TestConnection &)>;
    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();

    unsigned short port() const;
    std::string url(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace framework::testing
