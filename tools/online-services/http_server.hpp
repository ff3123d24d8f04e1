#pragma once

#include "http_types.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace online_services {

using Handler = std::function<Response(const Request &)>;

// How much a set of clients may hold of the server.
struct ServerLimits {
    // Connections served at once; one more is answered 503 and closed.
    std::size_t max_connections{128};
    // A request (or the next one on a kept-alive connection) must arrive within this time, else the
    // connection is closed.
    std::chrono::milliseconds read_timeout{std::chrono::seconds{30}};
};

// A small HTTP/1.1 server on a loopback address: one thread per connection up to a cap, keep-alive
// with a read time-out, requests that name a host other than a loopback one refused (a web page
// elsewhere cannot reach it by DNS tricks).
class HttpServer {
public:
    static constexpr std::size_t max_body = 32 * 1024 * 1024;

    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds and starts answering; the error is a text for a person.
    static std::variant<std::unique_ptr<HttpServer>, std::string> start(const std::string &host, std::uint16_t port,
                                                                        Handler handler, ServerLimits limits = {});
    std::uint16_t port() const;
    // Connections open at this moment.
    std::size_t connection_count() const;
    void stop();

private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// True for 127.0.0.0/8, ::1 and "localhost"; what the server may listen on.
bool is_loopback_host(const std::string &host);
// True when a Host header names a loopback address (with or without a port).
bool is_loopback_host_header(std::string_view host);

}  // namespace online_services
