#pragma once

#include "server/server_context.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fernwick::server {

// A server-sent event stream: the header once, then one chunk per event and a comment line as
// heartbeat. Events wait in a bounded queue; a client that falls that far behind is dropped.
class SseStream : public std::enable_shared_from_this<SseStream> {
public:
    enum class Mode { Global, Directory };
    static constexpr std::size_t max_queued_events = 16384;

    SseStream(boost::beast::tcp_stream &&stream, std::shared_ptr<ServerContext> context, Mode mode, std::string directory,
              std::uint64_t last_event_id, std::optional<std::string> origin);
    void run();

private:
    void push(const EventPtr &event);
    void enqueue(std::string frame);
    void write_next();
    void watch_for_close();
    void heartbeat();
    void close();

    boost::beast::tcp_stream m_stream;
    std::shared_ptr<ServerContext> m_context;
    Mode m_mode;
    std::string m_directory;
    std::uint64_t m_last_event_id;
    std::optional<std::string> m_origin;
    boost::asio::steady_timer m_heartbeat;
    std::uint64_t m_token{0};
    char m_scratch[256];

    std::mutex m_mutex;
    std::deque<std::string> m_pending;
    bool m_writing{false};
    bool m_closed{false};
    std::string m_in_flight;
};

} // namespace fernwick::server
