#pragma once

#include "engine/event_bus.hpp"
#include "engine/result.hpp"
#include "routes/router.hpp"
#include "server/access_policy.hpp"

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <string>

namespace fernwick::server {

// What a WebSocket peer can do to its connection; callable from any thread.
class WebSocketSink {
public:
    virtual ~WebSocketSink() = default;
    virtual void send(std::string data) = 0;
    // Ends the connection normally: the peer has had everything (the terminal's program ended).
    virtual void close() = 0;
    // Ends the connection as a failure (1013, try again later), giving up what was not sent yet, so
    // the peer knows it missed output rather than taking the end for a normal one.
    virtual void drop() = 0;
    // Bytes handed to `send` and not yet written to the socket; any thread may ask.
    virtual std::size_t queued_bytes() const { return 0; }
};

struct WebSocketPeer {
    std::function<void(std::shared_ptr<WebSocketSink>)> on_open;
    std::function<void(std::string)> on_message;
    std::function<void()> on_close;
};

using WebSocketOpener = std::function<Result<WebSocketPeer>(routes::Request &)>;

// Shared by every connection of one server.
struct ServerContext {
    AccessPolicy policy;
    const routes::Router *router{nullptr};
    boost::asio::thread_pool *workers{nullptr};
    boost::asio::thread_pool *quick_workers{nullptr};  // for the routes of the quick lane; `workers` when unset
    EventBus *bus{nullptr};
    WebSocketOpener open_websocket;
    std::size_t body_limit{32 * 1024 * 1024};
    std::string server_name{"fernwick"};
};

}  // namespace fernwick::server
