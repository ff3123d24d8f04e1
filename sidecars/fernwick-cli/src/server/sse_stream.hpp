#pragma once

#include "server/server_context.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fernwick::server {

// A server-sent event stream: the header once, then the events of the bus's log from the
// client's position on, and a comment line as heartbeat. The stream keeps no copy of the
// events: it writes the frames shared by all clients straight from the log, a batch at a time.
// A client that falls so far behind that the log has dropped its next event is disconnected;
// it reconnects with its last id.
class SseStream : public std::enable_shared_from_this<SseStream> {
public:
    enum class Mode { Global, Directory };
    static constexpr std::size_t batch_bytes = 256 * 1024;

    SseStream(boost::beast::tcp_stream &&stream, std::shared_ptr<ServerContext> context, Mode mode,
              std::string directory, std::uint64_t last_event_id, std::optional<std::string> origin);
    void run();

private:
    void wake();
    void pump();
    void watch_for_close();
    void heartbeat();
    void close();

    boost::beast::tcp_stream m_stream;
    std::shared_ptr<ServerContext> m_context;
    Mode m_mode;
    std::string m_directory;
    std::uint64_t m_cursor;  // id of the last event taken from the log
    std::optional<std::string> m_origin;
    boost::asio::steady_timer m_heartbeat;
    std::uint64_t m_token{0};
    char m_scratch[256];

    // Touched only on the connection's strand.
    std::deque<std::string> m_extra;  // the header, the greeting and heartbeats
    std::vector<std::string> m_extra_in_flight;
    std::vector<EventPtr> m_batch;
    std::vector<boost::asio::const_buffer> m_buffers;
    bool m_writing{false};
    bool m_closed{false};
    std::atomic<bool> m_wake_posted{false};
};

}  // namespace fernwick::server
