#include "server/sse_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>

namespace fernwick::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

namespace {

constexpr auto heartbeat_interval = 10s;
constexpr std::size_t batch_bytes = 256 * 1024;

std::string chunk(const std::string &data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out{size};
    out += data;
    out += "\r\n";
    return out;
}

} // namespace

SseStream::SseStream(beast::tcp_stream &&stream, std::shared_ptr<ServerContext> context, Mode mode, std::string directory,
                     std::uint64_t last_event_id, std::optional<std::string> origin)
    : m_stream{std::move(stream)}, m_context{std::move(context)}, m_mode{mode}, m_directory{std::move(directory)},
      m_last_event_id{last_event_id}, m_origin{std::move(origin)}, m_heartbeat{m_stream.get_executor()}
{
}

void SseStream::run()
{
    std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
        "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n";
    if (m_origin)
        header += "Access-Control-Allow-Origin: " + *m_origin + "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n";
    header += "\r\n";
    m_stream.expires_never();

    const nlohmann::json hello = {{"type", "server.connected"}, {"properties", nlohmann::json::object()}};
    const std::string hello_data = m_mode == Mode::Global ? nlohmann::json{{"payload", hello}}.dump() : hello.dump();
    {
        // Writing counts as started until the first write below, so events that arrive meanwhile only queue.
        std::lock_guard lock{m_mutex};
        m_pending.push_back(header);
        m_pending.push_back(chunk("retry: 3000\ndata: " + hello_data + "\n\n"));
        m_writing = true;
    }

    std::weak_ptr<SseStream> weak = shared_from_this();
    // Subscribe before replaying, so nothing falls between the replay and the live events.
    m_token = m_context->bus->subscribe([weak](const EventPtr &event) {
        if (auto self = weak.lock())
            self->push(event);
    });
    if (m_last_event_id > 0)
        for (const auto &event : m_context->bus->since(m_last_event_id))
            push(event);
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        self->write_next();
        self->watch_for_close();
        self->heartbeat();
    });
}

void SseStream::push(const EventPtr &event)
{
    if (m_mode == Mode::Directory && event->directory != m_directory)
        return;
    {
        std::lock_guard lock{m_mutex};
        if (event->id <= m_last_event_id)
            return;
        m_last_event_id = event->id;
    }
    const auto &data = m_mode == Mode::Global ? event->data : event->payload;
    enqueue(chunk("id: " + std::to_string(event->id) + "\ndata: " + data + "\n\n"));
}

void SseStream::enqueue(std::string frame)
{
    bool start = false;
    bool overflow = false;
    {
        std::lock_guard lock{m_mutex};
        if (m_closed)
            return;
        if (m_pending.size() >= max_queued_events) {
            m_closed = true;
            overflow = true;
        } else {
            m_pending.push_back(std::move(frame));
            start = !m_writing;
            m_writing = true;
        }
    }
    if (overflow)
        asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->close(); });
    else if (start)
        asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->write_next(); });
}

void SseStream::write_next()
{
    {
        std::lock_guard lock{m_mutex};
        if (m_closed) {
            m_writing = false;
            return;
        }
        m_in_flight.clear();
        while (!m_pending.empty() && m_in_flight.size() < batch_bytes) {
            m_in_flight += m_pending.front();
            m_pending.pop_front();
        }
        if (m_in_flight.empty()) {
            m_writing = false;
            return;
        }
    }
    m_stream.expires_after(60s);
    asio::async_write(m_stream, asio::buffer(m_in_flight), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->m_stream.expires_never();
        if (ec) {
            self->close();
            return;
        }
        self->write_next();
    });
}

void SseStream::watch_for_close()
{
    m_stream.socket().async_read_some(asio::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->close();
            return;
        }
        self->watch_for_close();
    });
}

void SseStream::heartbeat()
{
    m_heartbeat.expires_after(heartbeat_interval);
    m_heartbeat.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return;
        {
            std::lock_guard lock{self->m_mutex};
            if (self->m_closed)
                return;
        }
        self->enqueue(chunk(": heartbeat\n\n"));
        self->heartbeat();
    });
}

void SseStream::close()
{
    {
        std::lock_guard lock{m_mutex};
        m_closed = true;
        m_pending.clear();
    }
    if (m_token) {
        m_context->bus->unsubscribe(m_token);
        m_token = 0;
    }
    m_heartbeat.cancel();
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

} // namespace fernwick::server
