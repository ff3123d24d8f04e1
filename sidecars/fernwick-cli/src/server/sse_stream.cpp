/*
 * Sends bus events to one HTTP client as a chunked event stream. `run` queues the header and
 * greeting, subscribes to the bus and moves the work to the connection's executor; from then on
 * bus wake-ups, heartbeats and finished writes all lead to `pump`, which reads the log from
 * `m_cursor` and starts at most one write at a time. The pending read, write and timer handlers
 * hold shared pointers to the stream, so it must be owned by a `shared_ptr` before `run`. `close`
 * is the single end for errors, a departed client and one that fell behind.
 */
#include "server/sse_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>

namespace fernwick::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

namespace {

constexpr auto heartbeat_interval = 10s;

// The size is in hexadecimal: the 13 bytes of a heartbeat get "d" as their size line. `data` must
// not be empty, since a chunk of size 0 marks the end of the whole body.
std::string chunk(const std::string &data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out{size};
    out += data;
    out += "\r\n";
    return out;
}

}  // namespace

SseStream::SseStream(beast::tcp_stream &&stream, std::shared_ptr<ServerContext> context, Mode mode,
                     std::string directory, std::uint64_t last_event_id, std::optional<std::string> origin)
    : m_stream{std::move(stream)}, m_context{std::move(context)}, m_mode{mode}, m_directory{std::move(directory)},
      m_cursor{last_event_id}, m_origin{std::move(origin)}, m_heartbeat{m_stream.get_executor()}
{}

void SseStream::run()
{
    std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
        "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n";
    if (m_origin)
        header += "Access-Control-Allow-Origin: " + *m_origin +
                  "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n";
    header += "\r\n";
    m_stream.expires_never();

    const nlohmann::json hello = {{"type", "server.connected"}, {"properties", nlohmann::json::object()}};
    const std::string hello_data = m_mode == Mode::Global ? nlohmann::json{{"payload", hello}}.dump() : hello.dump();
    // Queued before the subscription below, so the first `pump` puts them ahead of the events,
    // whoever triggers it.
    m_extra.push_back(std::move(header));
    m_extra.push_back(chunk("retry: 3000\ndata: " + hello_data + "\n\n"));

    // A known recent id replays what followed it; anything else starts with the next event.
    m_cursor = m_context->bus->resume_point(m_cursor);
    // The bus gets only a weak pointer; a strong one would keep a finished stream alive for as
    // long as the subscription lasts.
    std::weak_ptr<SseStream> weak = shared_from_this();
    m_token = m_context->bus->subscribe([weak] {
        if (auto self = weak.lock())
            self->wake();
    });
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        self->pump();
        self->watch_for_close();
        self->heartbeat();
    });
}

void SseStream::wake()
{
    // Many publishes share one posted `pump`: if 100 come before the handler runs, 99 of them
    // return here.
    if (m_wake_posted.exchange(true))
        return;
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        // Cleared before pumping, so an event published while `pump` reads the log posts another
        // round instead of being missed.
        self->m_wake_posted = false;
        self->pump();
    });
}

void SseStream::pump()
{
    // The buffers of a running write point into the members reset below, so they stay untouched
    // until it completes; its handler pumps again and picks up what came meanwhile.
    if (m_writing || m_closed)
        return;
    m_batch.clear();
    m_buffers.clear();
    m_extra_in_flight.clear();
    while (!m_extra.empty()) {
        m_extra_in_flight.push_back(std::move(m_extra.front()));
        m_extra.pop_front();
    }
    // Buffers are taken only once the vector is full, since its growth would move the strings they
    // point to.
    for (const auto &text : m_extra_in_flight)
        m_buffers.push_back(asio::buffer(text));
    // A directory stream reads on past batches that hold only other directories' events: its own
    // events behind them would otherwise wait for the next publish or heartbeat.
    std::vector<EventPtr> events;
    do {
        events.clear();
        if (m_context->bus->read(m_cursor, batch_bytes, events) == EventBus::Read::Behind) {
            close();
            return;
        }
        for (auto &event : events) {
            // The cursor also passes events of other directories, so they are not read again. From
            // 10, a batch of foreign events 11 to 14 moves it to 14, and the next read starts
            // behind them.
            m_cursor = event->id;
            if (m_mode == Mode::Directory && event->directory != m_directory)
                continue;
            m_batch.push_back(std::move(event));
        }
    } while (!events.empty() && m_batch.empty());
    for (const auto &event : m_batch)
        m_buffers.push_back(asio::buffer(m_mode == Mode::Global ? event->global_frame : event->directory_frame));
    if (m_buffers.empty())
        return;
    m_writing = true;
    // A client that takes no data for too long makes the write fail after 60 seconds; the deadline
    // is lifted when the write ends, so an idle stream does not expire.
    m_stream.expires_after(60s);
    asio::async_write(m_stream, m_buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->m_stream.expires_never();
        self->m_writing = false;
        self->m_batch.clear();
        self->m_extra_in_flight.clear();
        if (ec) {
            self->close();
            return;
        }
        self->pump();
    });
}

// The client has nothing more to say, so what it sends is discarded; the read is there to notice
// the disconnect while no write is running.
void SseStream::watch_for_close()
{
    m_stream.socket().async_read_some(asio::buffer(m_scratch),
                                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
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
        if (ec || self->m_closed)
            return;
        // Goes through the queue like other text, so it cannot cut into a write in progress.
        self->m_extra.push_back(chunk(": heartbeat\n\n"));
        self->pump();
        self->heartbeat();
    });
}

void SseStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Only waiting text is dropped. `m_extra_in_flight` and `m_batch` stay, because a write still
    // pending refers to them until its handler runs.
    m_extra.clear();
    if (m_token) {
        m_context->bus->unsubscribe(m_token);
        m_token = 0;
    }
    m_heartbeat.cancel();
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

}  // namespace fernwick::server
