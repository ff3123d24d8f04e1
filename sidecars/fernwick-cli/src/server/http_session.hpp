/*
 * Declares the session of one connection and the function that turns a parsed request into the
 * router's form. A session has to be held by a shared_ptr before run is called, and run is the one
 * step an owner starts. The private steps then call each other through completion handlers, and
 * the session is destroyed when nothing holds it any longer.
 */
#pragma once

#include "server/server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace fernwick::server {

// One HTTP/1.1 connection: reads requests, checks host and credentials, runs the route on the
// worker pool and writes the answer; hands the socket over for event streams and WebSockets.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket &&socket, std::shared_ptr<ServerContext> context);
    void run();

private:
    using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

    void read();
    void on_read(boost::beast::error_code ec, std::size_t bytes);
    void handle(BeastRequest &&request);
    void respond(routes::Response response, const BeastRequest &request, const std::optional<std::string> &origin);
    void write(std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response);
    template <typename Body>
    void set_head(boost::beast::http::response<Body> &out, const routes::Response &response,
                  const BeastRequest &request, const std::optional<std::string> &origin) const;
    struct Chunked;
    void send_chunked(routes::Response response, const BeastRequest &request, const std::optional<std::string> &origin);
    void make_piece(const std::shared_ptr<Chunked> &chunked);
    void write_piece(const std::shared_ptr<Chunked> &chunked);
    void end_chunked(Chunked &chunked, bool complete);
    void fail_early(unsigned status, const std::string &name, const std::string &message);

    // Moved from or released when an event stream or WebSocket takes over.
    boost::beast::tcp_stream m_stream;
    // Outlives single requests, since a read may take in bytes of the following one.
    boost::beast::flat_buffer m_buffer;
    // Optional so that read can build a fresh parser in place for each request.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<ServerContext> m_context;
};

routes::Request to_route_request(const boost::beast::http::request<boost::beast::http::string_body> &request);

}  // namespace fernwick::server
