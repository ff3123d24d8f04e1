/*
 * Manages terminals over HTTP and connects a WebSocket to one of them. The plain routes pass
 * straight to the terminal manager; the opener checks path, terminal and query before the upgrade
 * and returns a peer with three callbacks. Opening attaches the socket to the terminal's output,
 * messages become its input, and closing detaches it. Open and close share an atomic token, where
 * 0 stands for not attached.
 */
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <cstdlib>
#include <limits>

namespace fernwick::routes {

void add_pty_routes(Router &router, Services &services)
{
    auto &ptys = *services.ptys;
    router.add("GET", "/pty", [&ptys](Request &request) { return json(ptys.list(request.directory)); });
    router.add("POST", "/pty", [&ptys](Request &request) {
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        return json_or_error(ptys.create(request.directory, *body));
    });
    router.add("GET", "/pty/{ptyID}",
               [&ptys](Request &request) { return json_or_error(ptys.get(request.param("ptyID"))); });
    router.add("PUT", "/pty/{ptyID}", [&ptys](Request &request) {
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        return json_or_error(ptys.update(request.param("ptyID"), *body));
    });
    router.add("DELETE", "/pty/{ptyID}",
               [&ptys](Request &request) { return ok_or_error(ptys.remove(request.param("ptyID"))); });
    // Answers an ordinary GET; the opener below handles the same path for WebSockets.
    router.add("GET", "/pty/{ptyID}/connect",
               [](Request &) { return error(426, "UpgradeRequiredError", "Open this address as a WebSocket"); });
}

server::WebSocketOpener pty_websocket_opener(Services &services)
{
    return [&services](Request &request) -> Result<server::WebSocketPeer> {
        const auto segments = split_path(request.path);
        if (segments.size() != 3 || segments[0] != "pty" || segments[2] != "connect")
            return not_found("NotFoundError", "No WebSocket at " + request.path);
        // Decoded after the split, so an encoded slash stays inside the id.
        const auto id = percent_decode(segments[1], false);
        auto exists = services.ptys->get(id);
        if (!exists)
            return exists.error();
        // Refused before the upgrade: an accepted socket that closes at once looks like a normal end,
        // and the client would keep showing a terminal that can take no input.
        if (exists->value("status", "") == "exited")
            return ApiError{410, "PtyExitedError", "The terminal has exited: " + id};
        auto &ptys = *services.ptys;
        // The client chooses what is replayed: `replay=0` nothing (its screen is restored already),
        // `cursor=N` the output after its first N bytes, neither all that is kept.
        std::optional<std::uint64_t> replay_from;
        // `replay` switched off wins over `cursor`. The largest 64-bit value lies past any output
        // a terminal can have produced, so nothing is replayed.
        if (auto replay = request.query_value("replay"); replay && (*replay == "0" || *replay == "false"))
            replay_from = std::numeric_limits<std::uint64_t>::max();
        else if (auto cursor = request.query_value("cursor"); cursor && !cursor->empty()) {
            char *end = nullptr;
            const auto value = std::strtoull(cursor->c_str(), &end, 10);
            // The number must run to the end of the text: "12x" stops at `x` and is refused.
            if (!end || *end != '\0')
                return bad_request("Query `cursor` must be a whole number of bytes");
            replay_from = value;
        }
        // The token is set once the socket is open; the close handler may run on another thread.
        auto token = std::make_shared<std::atomic<std::uint64_t>>(0);
        server::WebSocketPeer peer;
        peer.on_open = [&ptys, id, token, replay_from](std::shared_ptr<server::WebSocketSink> sink) {
            // The manager's callbacks hold the socket weakly, so an attached terminal does not
            // keep a closed socket alive; once it is gone they do nothing and report 0 queued
            // bytes.
            std::weak_ptr<server::WebSocketSink> weak = sink;
            auto attached = ptys.attach(
                id,
                [weak](std::string data) {
                    if (auto socket = weak.lock())
                        socket->send(std::move(data));
                },
                [weak](PtyManager::Ending ending) {
                    auto socket = weak.lock();
                    if (!socket)
                        return;
                    if (ending == PtyManager::Ending::dropped)
                        socket->drop();
                    else
                        socket->close();
                },
                replay_from,
                [weak]() -> std::size_t {
                    auto socket = weak.lock();
                    return socket ? socket->queued_bytes() : 0;
                });
            // The terminal can vanish between the check above and the opening; the token then
            // stays 0 and the socket is closed.
            if (!attached) {
                sink->close();
                return;
            }
            token->store(*attached);
        };
        peer.on_message = [&ptys, id](std::string data) { ptys.write(id, data); };
        peer.on_close = [&ptys, id, token] {
            // A token of 0 means no attachment was recorded, so `detach` is skipped.
            if (auto value = token->load())
                ptys.detach(id, value);
        };
        return peer;
    };
}

}  // namespace fernwick::routes
