#pragma once

#include "server/server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace fernwick::server {

// One WebSocket connection; text frames in both directions. Outgoing frames wait in a bounded
// queue on the connection's strand. What is sent is a stream (a terminal's output): frames waiting
// behind the one being written are joined, so many small pieces do not fill the queue.
class WebSocketSession : public WebSocketSink, public std::enable_shared_from_this<WebSocketSession> {
public:
    static constexpr std::size_t max_queued_frames = 4096;
    static constexpr std::size_t max_joined_frame_bytes = 256 * 1024;

    WebSocketSession(boost::asio::ip::tcp::socket &&socket, WebSocketPeer peer);
    void run(boost::beast::http::request<boost::beast::http::string_body> request);

    void send(std::string data) override;
    void close() override;
    void drop() override;
    std::size_t queued_bytes() const override { return m_queued_bytes.load(); }

private:
    void read();
    void write_next();
    void end_when_sent(boost::beast::websocket::close_reason reason);
    void finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    WebSocketPeer m_peer;
    std::deque<std::string> m_outgoing;
    bool m_writing{false};
    std::atomic<std::size_t> m_queued_bytes{0};
    bool m_finished{false};
    // Set by `close` or `drop`: the close frame follows the frames still queued.
    std::optional<boost::beast::websocket::close_reason> m_ending;
    bool m_close_sent{false};
};

}  // namespace fernwick::server
