/*
 * Carries text between a WebSocket client and the callbacks of a `WebSocketPeer`. `run` completes
 * the handshake, then `read` loops over incoming messages, while `send`, `close` and `drop` post
 * to the connection's executor, where the queue and the state flags are changed without a lock.
 * `write_next` writes one frame at a time and sends the close frame once the queue is empty;
 * `finish` is the common end. `m_queued_bytes` is atomic because it is raised by the calling
 * thread, and bytes leave it when written or given up.
 */
#include "server/websocket_session.hpp"

#include <boost/asio/post.hpp>

namespace fernwick::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(asio::ip::tcp::socket &&socket, WebSocketPeer peer)
    : m_ws{std::move(socket)}, m_peer{std::move(peer)}
{}

void WebSocketSession::run(beast::http::request<beast::http::string_body> request)
{
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.read_message_max(1024 * 1024);
    // The handshake reads the request after this function has returned, so the handler shares its
    // ownership.
    auto shared_request = std::make_shared<beast::http::request<beast::http::string_body>>(std::move(request));
    m_ws.async_accept(*shared_request, [self = shared_from_this(), shared_request](beast::error_code ec) {
        if (ec) {
            // `on_close` is called here although `on_open` was not; a peer has to cope with that.
            self->finish();
            return;
        }
        if (self->m_peer.on_open)
            self->m_peer.on_open(self);
        self->read();
    });
}

void WebSocketSession::read()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->finish();
            return;
        }
        auto text = beast::buffers_to_string(self->m_buffer.data());
        // Emptied before the next read, which would otherwise append to the old message.
        self->m_buffer.consume(self->m_buffer.size());
        if (self->m_peer.on_message)
            self->m_peer.on_message(std::move(text));
        self->read();
    });
}

void WebSocketSession::send(std::string data)
{
    // Counted before the post, so a caller that checks `queued_bytes` sees its data at once.
    // Joined pieces stay counted and leave with the frame that holds them.
    m_queued_bytes += data.size();
    asio::post(m_ws.get_executor(), [self = shared_from_this(), data = std::move(data)]() mutable {
        if (self->m_finished || self->m_ending) {
            self->m_queued_bytes -= data.size();
            return;
        }
        // The frame being written stays as it is; the last one waiting behind it takes the new piece.
        if (self->m_outgoing.size() >= 2 && self->m_outgoing.back().size() + data.size() <= max_joined_frame_bytes) {
            self->m_outgoing.back() += data;
            return;
        }
        // Reached when the last frame has no room, for example 250 KiB waiting and 10 KiB more,
        // and 4096 frames are queued: the client is too slow and is cut off.
        if (self->m_outgoing.size() >= max_queued_frames) {
            self->m_queued_bytes -= data.size();
            self->drop();
            return;
        }
        self->m_outgoing.push_back(std::move(data));
        if (!self->m_writing)
            self->write_next();
    });
}

void WebSocketSession::write_next()
{
    if (m_finished) {
        m_writing = false;
        return;
    }
    if (m_outgoing.empty()) {
        m_writing = false;
        if (m_ending && !m_close_sent) {
            m_close_sent = true;
            m_ws.async_close(*m_ending, [self = shared_from_this()](beast::error_code) { self->finish(); });
        }
        return;
    }
    m_writing = true;
    m_ws.text(true);
    m_ws.async_write(asio::buffer(m_outgoing.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        // `finish` may have emptied the queue during the write and taken these bytes off the count
        // already.
        if (!self->m_outgoing.empty()) {
            self->m_queued_bytes -= self->m_outgoing.front().size();
            self->m_outgoing.pop_front();
        }
        if (ec) {
            self->finish();
            return;
        }
        self->write_next();
    });
}

// Runs on the connection's strand.
void WebSocketSession::end_when_sent(websocket::close_reason reason)
{
    // The first ending wins: a `drop` after a `close` does not change the reason.
    if (m_finished || m_ending)
        return;
    m_ending = std::move(reason);
    // With a write under way, its handler calls `write_next`, which reaches the close frame after
    // the last queued one.
    if (!m_writing)
        write_next();
}

void WebSocketSession::close()
{
    asio::post(m_ws.get_executor(),
               [self = shared_from_this()] { self->end_when_sent(websocket::close_code::normal); });
}

void WebSocketSession::drop()
{
    asio::post(m_ws.get_executor(), [self = shared_from_this()] {
        if (self->m_finished || self->m_ending)
            return;
        // Only the frame on the wire is finished; the rest is given up.
        while (self->m_outgoing.size() > (self->m_writing ? 1 : 0)) {
            self->m_queued_bytes -= self->m_outgoing.back().size();
            self->m_outgoing.pop_back();
        }
        self->end_when_sent({websocket::close_code::try_again_later, "Fell behind the terminal's output"});
    });
}

// Several handlers can end up here, so the flag makes sure that `on_close` runs once. The bytes of
// unsent frames leave the count; data still in a posted `send` is subtracted there.
void WebSocketSession::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    for (const auto &frame : m_outgoing)
        m_queued_bytes -= frame.size();
    m_outgoing.clear();
    if (m_peer.on_close)
        m_peer.on_close();
}

}  // namespace fernwick::server
