/*
 * Carries one connection through its cycle: read a request, check it, run its route, write the
 * answer, and read again if the connection is kept alive. Route code runs on a worker pool and
 * posts its result back to the stream's executor, where the socket is used. Pending operations
 * hold a shared pointer to the session, which keeps it alive between steps. An event stream or a
 * WebSocket takes the socket away, and the cycle ends there.
 */
#include "server/http_session.hpp"

#include "server/sse_stream.hpp"
#include "server/websocket_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <chrono>

namespace fernwick::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

// Covers the whole read of a request, and so also the idle wait for the next one on a kept-alive
// connection.
constexpr auto read_timeout = 60s;
constexpr auto write_timeout = 60s;
// A header past these 65536 bytes is reported by on_read as a plain 400; the 413 is for bodies.
constexpr std::size_t header_limit = 64 * 1024;

// The origin is echoed by name because browsers refuse "*" on requests with credentials. Vary
// keeps a cache from giving one origin's answer to another.
template <typename Body>
void add_cors(http::response<Body> &response, const std::optional<std::string> &origin)
{
    if (!origin)
        return;
    response.set(http::field::access_control_allow_origin, *origin);
    response.set(http::field::access_control_allow_credentials, "true");
    response.set(http::field::vary, "Origin");
}

// Compares the type without its parameters, blanks or case: "Application/JSON; charset=utf-8"
// passes, "application/jsonp" fails on length. Without a ";" the whole value is the type.
bool json_media_type(std::string_view value)
{
    const auto end = value.find(';');
    auto type = value.substr(0, end);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    constexpr std::string_view expected = "application/json";
    if (type.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < type.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != expected[i])
            return false;
    return true;
}

}  // namespace

// Copies what routes need, so the result does not depend on the Beast request afterwards.
// "/a%2Fb?x=1&&y" gives the path "/a%2Fb" and the query entries x = "1" and y = "": the empty pair
// is skipped, and a key without "=" gets an empty value.
routes::Request to_route_request(const http::request<http::string_body> &request)
{
    routes::Request out;
    out.method = std::string{request.method_string()};
    out.target = std::string{request.target()};
    const auto question = out.target.find('?');
    // Segments stay encoded until the router has split them, so an encoded "/" stays inside its segment.
    out.path = out.target.substr(0, question);
    if (question != std::string::npos) {
        const auto query = out.target.substr(question + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            auto end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const auto pair = query.substr(start, end - start);
            if (!pair.empty()) {
                const auto equals = pair.find('=');
                auto key = routes::percent_decode(pair.substr(0, equals), true);
                auto value =
                    equals == std::string::npos ? std::string{} : routes::percent_decode(pair.substr(equals + 1), true);
                out.query.emplace(std::move(key), std::move(value));
            }
            // On the last pair end is query.size(), so start becomes one more than that and the
            // loop ends.
            start = end + 1;
        }
    }
    for (const auto &field : request) {
        std::string name{field.name_string()};
        for (auto &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Names are stored in lower case, which is how handle looks up "last-event-id". Of a
        // repeated header the last value stays.
        out.headers[name] = std::string{field.value()};
    }
    out.body = request.body();
    return out;
}

HttpSession::HttpSession(asio::ip::tcp::socket &&socket, std::shared_ptr<ServerContext> context)
    : m_stream{std::move(socket)}, m_context{std::move(context)}
{}

// The session must already be owned by a shared_ptr here, or shared_from_this throws.
void HttpSession::run()
{
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::read()
{
    // A Beast parser serves a single message, so each request gets a new one. m_buffer is kept, as
    // it may already hold the first bytes of the next request.
    m_parser.emplace();
    m_parser->body_limit(m_context->body_limit);
    m_parser->header_limit(header_limit);
    m_stream.expires_after(read_timeout);
    http::async_read(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

// Answers a request that could not be parsed, so there is no version or keep-alive wish to copy:
// it speaks HTTP/1.1 (11) and closes. Where the next request would begin is unknown after a failed
// parse, and write shuts the socket down once keep_alive is false.
void HttpSession::fail_early(unsigned status, const std::string &name, const std::string &message)
{
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::content_type, "application/json");
    response->set(http::field::connection, "close");
    response->body() = routes::error(status, name, message).body;
    response->keep_alive(false);
    response->prepare_payload();
    write(response);
}

void HttpSession::on_read(beast::error_code ec, std::size_t)
{
    // The peer has left or stayed silent too long, so nobody is waiting for an error answer and
    // the socket is just closed.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof) {
        beast::error_code ignored;
        m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    if (ec == http::error::body_limit) {
        fail_early(413, "PayloadTooLargeError", "The request body is too large");
        return;
    }
    if (ec) {
        fail_early(400, "BadRequestError", "Malformed HTTP request: " + ec.message());
        return;
    }
    handle(m_parser->release());
}

// The order of the checks matters: host, then origin, then preflight, then credentials, then body
// type, and only after these an upgrade or a route. The two 403 answers pass no origin, so they
// carry no CORS headers and a page cannot read them.
void HttpSession::handle(BeastRequest &&request)
{
    const auto origin = m_context->policy.allowed_origin(std::string{request[http::field::origin]});

    if (!m_context->policy.host_allowed(std::string{request[http::field::host]})) {
        respond(routes::error(403, "ForbiddenHostError", "Requests must name a loopback host"), request, std::nullopt);
        return;
    }

    // A page of another origin must not reach the engine at all, not even its preflight; this
    // covers the terminal WebSocket upgrade too, which a browser always sends with an Origin.
    if (!m_context->policy.origin_permitted(std::string{request[http::field::origin]})) {
        respond(routes::error(403, "ForbiddenOriginError", "Requests from this origin are not allowed"), request,
                std::nullopt);
        return;
    }

    // Preflights are answered before the credential check because browsers send them without an
    // Authorization header; asking for one here would block the real request too.
    if (request.method() == http::verb::options) {
        routes::Response preflight;
        preflight.status = 204;
        // An empty type makes set_head leave Content-Type out, as a 204 has no body.
        preflight.content_type.clear();
        preflight.headers = {
            {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Allow-Headers",
             "authorization, content-type, x-fernwick-directory, last-event-id, if-none-match"},
            {"Access-Control-Max-Age", "600"},
        };
        respond(std::move(preflight), request, origin);
        return;
    }

    if (!m_context->policy.authorized(std::string{request[http::field::authorization]})) {
        auto denied = routes::error(401, "UnauthorizedError", "Missing or wrong credentials");
        denied.headers.emplace_back("WWW-Authenticate", "Basic realm=\"fernwick\"");
        respond(std::move(denied), request, origin);
        return;
    }

    // Bodies are JSON only: a form or text/plain body is what a page may send without a preflight.
    if (!request.body().empty() && !json_media_type(request[http::field::content_type])) {
        respond(routes::error(415, "UnsupportedMediaTypeError", "The request body must be sent as application/json"),
                request, origin);
        return;
    }

    // Built now because both paths below move the request away. It is shared so that the worker
    // and the reply posted afterwards can use the same copy.
    auto route_request = std::make_shared<routes::Request>(to_route_request(request));

    if (beast::websocket::is_upgrade(request)) {
        if (!m_context->open_websocket) {
            respond(routes::error(404, "NotFoundError", "No WebSocket here"), request, origin);
            return;
        }
        // The peer is opened while the session still owns the socket, so a refusal can go out as
        // an ordinary HTTP answer. After release_socket this session must not touch m_stream
        // again.
        auto peer = m_context->open_websocket(*route_request);
        if (!peer) {
            respond(routes::error(peer.error()), request, origin);
            return;
        }
        std::make_shared<WebSocketSession>(m_stream.release_socket(), std::move(*peer))->run(std::move(request));
        return;
    }

    // Routes may block (a prompt runs until its turn ends), so they run on the worker pool.
    m_stream.expires_never();
    auto shared_request = std::make_shared<BeastRequest>(std::move(request));
    // The quick pool is optional: without one, the router is not asked for a lane and the request
    // goes to the general workers.
    auto *pool = m_context->quick_workers && m_context->router->lane(*route_request) == routes::Lane::Quick
                     ? m_context->quick_workers
                     : m_context->workers;
    // From here to the posts below the code runs on a worker thread and must leave the stream
    // alone; the answer returns to the stream's executor before anything is written.
    asio::post(*pool, [self = shared_from_this(), route_request, shared_request, origin] {
        routes::Response response;
        try {
            response = self->m_context->router->handle(*route_request);
        } catch (const nlohmann::json::exception &) {
            // A value of the wrong type that a route read without checking: the library's own
            // text names its internals, not the request, so the answer says it in our words.
            response = routes::error(400, "BadRequestError",
                                     "A field of the request body has the wrong type or shape for " +
                                         route_request->method + " " + route_request->path);
        } catch (const std::exception &e) {
            response = routes::error(500, "UnknownError", e.what());
        }
        if (response.stream && shared_request->version() < 11) {
            // An HTTP/1.0 client takes no chunks: the pieces are joined into one body.
            for (auto more = response.stream(response.body); !more || *more; more = response.stream(response.body))
                if (!more) {
                    // Nothing has been sent yet, so a failure can still replace the joined pieces
                    // with a proper error answer. A chunked answer has no such choice once its
                    // header is out.
                    response = routes::error(more.error());
                    break;
                }
            // With stream cleared, respond sends one body with a length instead of turning to
            // send_chunked.
            response.stream = nullptr;
        }
        if (response.later) {
            // The answer comes from elsewhere (a turn's end); no worker waits for it.
            auto start = std::move(response.later);
            // Only the first call of the callback answers. A second one, perhaps from another
            // thread, would start another write on the same connection; the atomic exchange lets
            // exactly one through.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            start([self, shared_request, origin, answered](routes::Response later) {
                if (answered->exchange(true))
                    return;
                asio::post(self->m_stream.get_executor(),
                           [self, later = std::move(later), shared_request, origin]() mutable {
                               self->respond(std::move(later), *shared_request, origin);
                           });
            });
            return;
        }
        asio::post(self->m_stream.get_executor(), [self, response = std::move(response), shared_request, origin,
                                                   route_request]() mutable {
            // A stream begins only on 200; an error from such a route goes out as a normal answer.
            if (response.kind != routes::Kind::Plain && response.status == 200) {
                std::uint64_t last_id = 0;
                const auto header = route_request->header("last-event-id");
                if (!header.empty()) {
                    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
                    // 18446744073709551615, so stoull below cannot overflow. Twenty digits could.
                    if (header.size() > 19 || header.find_first_not_of("0123456789") != std::string::npos) {
                        self->respond(routes::error(400, "BadRequestError",
                                                    "Last-Event-ID must be an event id of this server (digits)"),
                                      *shared_request, origin);
                        return;
                    }
                    last_id = std::stoull(header);
                }
                auto mode =
                    response.kind == routes::Kind::EventStream ? SseStream::Mode::Global : SseStream::Mode::Directory;
                // The stream object is moved out, so the session must neither write nor read
                // afterwards; returning here lets it end.
                std::make_shared<SseStream>(std::move(self->m_stream), self->m_context, mode, route_request->directory,
                                            last_id, origin)
                    ->run();
                return;
            }
            self->respond(std::move(response), *shared_request, origin);
        });
    });
}

// The order decides who wins, as set replaces an earlier value: a route's headers may override the
// server name, type and "no-store", and the CORS headers override the route's. keep_alive comes
// after version because the Connection header it writes depends on the version.
template <typename Body>
void HttpSession::set_head(http::response<Body> &out, const routes::Response &response, const BeastRequest &request,
                           const std::optional<std::string> &origin) const
{
    out.result(static_cast<http::status>(response.status));
    out.version(request.version());
    out.set(http::field::server, m_context->server_name);
    if (!response.content_type.empty())
        out.set(http::field::content_type, response.content_type);
    out.set(http::field::cache_control, "no-store");
    for (const auto &[name, value] : response.headers)
        out.set(name, value);
    add_cors(out, origin);
    out.keep_alive(request.keep_alive());
}

void HttpSession::respond(routes::Response response, const BeastRequest &request,
                          const std::optional<std::string> &origin)
{
    if (response.stream) {
        send_chunked(std::move(response), request, origin);
        return;
    }
    auto out = std::make_shared<http::response<http::string_body>>();
    set_head(*out, response, request, origin);
    out->body() = std::move(response.body);
    // Sets the length from the body, so it has to follow the line that fills it.
    out->prepare_payload();
    write(out);
}

// A chunked answer: one piece is written while the next is made on a worker, so at most two
// pieces are held and the client reads while the engine reads the store. The next piece is begun
// only once `ready` has gone to the socket, so a piece made never meets one still waiting.
struct HttpSession::Chunked {
    http::response<http::empty_body> head;
    // Refers to head, so head must be declared before it and the struct must not be moved;
    // send_chunked keeps it in place behind a shared_ptr.
    http::response_serializer<http::empty_body> serializer{head};
    // Fills the string with a piece and returns whether more follow, or an error. It is set to
    // null when a piece failed during a write, which write_piece reads as a mark of failure.
    std::function<Result<bool>(std::string &)> next;
    std::string writing;               // the piece being written
    std::string spare;                 // a written piece's memory, for the next one
    std::optional<std::string> ready;  // the piece made and waiting for the socket
    bool more{true};                   // pieces still to be made after `ready`
    bool making{false};                // a worker is making the next piece
    bool idle{false};                  // the socket waits for a piece
    bool keep_alive{false};
};

// The body the route already filled becomes the first piece. It waits in ready until the header is
// written, and write_piece then starts the making of the second.
void HttpSession::send_chunked(routes::Response response, const BeastRequest &request,
                               const std::optional<std::string> &origin)
{
    auto chunked = std::make_shared<Chunked>();
    set_head(chunked->head, response, request, origin);
    chunked->head.chunked(true);
    chunked->keep_alive = chunked->head.keep_alive();
    chunked->next = std::move(response.stream);
    chunked->ready = std::move(response.body);
    m_stream.expires_after(write_timeout);
    http::async_write_header(m_stream, chunked->serializer,
                             [self = shared_from_this(), chunked](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->end_chunked(*chunked, false);
                                 self->write_piece(chunked);
                             });
}

// Starts at most one piece at a time, which keeps pieces in order and keeps next from being called
// by two workers at once. The flags are changed on the stream's executor, so they need no lock.
void HttpSession::make_piece(const std::shared_ptr<Chunked> &chunked)
{
    if (!chunked->more || chunked->making)
        return;
    chunked->making = true;
    asio::post(*m_context->workers, [self = shared_from_this(), chunked] {
        // The memory of a written piece is used again: no new pages to fault in, no growing copies.
        auto piece = std::make_shared<std::string>(std::move(chunked->spare));
        piece->clear();
        auto more = chunked->next(*piece);
        asio::post(self->m_stream.get_executor(), [self, chunked, piece, more = std::move(more)] {
            chunked->making = false;
            if (!more) {
                // The store failed in the middle: the answer stays unfinished, so the client
                // cannot take a cut list for the whole one.
                chunked->more = false;
                // If the socket is idle, no write will finish and notice the failure, so the
                // answer is ended here. Otherwise a write is still running; it is left to finish,
                // and the next write_piece sees the null next.
                if (chunked->idle)
                    self->end_chunked(*chunked, false);
                else
                    chunked->next = nullptr;
                return;
            }
            chunked->more = *more;
            chunked->ready = std::move(*piece);
            if (chunked->idle) {
                chunked->idle = false;
                self->write_piece(chunked);
            }
        });
    });
}

// Writes the ready piece, waits if one is being made, or ends the answer. With a body "A" and one
// more piece "B": A is written while B is made, then B is written with nothing left to make, and
// the third call sends the last chunk.
void HttpSession::write_piece(const std::shared_ptr<Chunked> &chunked)
{
    if (!chunked->ready) {
        if (chunked->making) {
            chunked->idle = true;
            return;
        }
        if (!chunked->next)
            return end_chunked(*chunked, false);  // the piece that failed
        m_stream.expires_after(write_timeout);
        // The last chunk tells the client that the answer is whole, so it is sent only when no
        // piece is left and none has failed.
        asio::async_write(m_stream, http::make_chunk_last(),
                          [self = shared_from_this(), chunked](beast::error_code ec, std::size_t) {
                              self->end_chunked(*chunked, !ec);
                          });
        return;
    }
    // No worker makes a piece while one is ready, so the written piece's memory is free to pass on.
    chunked->spare = std::move(chunked->writing);
    chunked->writing = std::move(*chunked->ready);
    chunked->ready.reset();
    // Started before the write below so that making and sending overlap. It must follow the reset
    // of ready, which the new piece will fill.
    make_piece(chunked);
    // The nested call finds ready empty, so it goes idle until the worker is done or, with nothing
    // more to make, ends the answer.
    if (chunked->writing.empty())
        return write_piece(chunked);  // an empty chunk would end the answer
    m_stream.expires_after(write_timeout);
    // The buffer points into writing, which must stay unchanged until the handler runs; the
    // handler's copy of chunked keeps it in memory.
    asio::async_write(m_stream, http::make_chunk(asio::buffer(chunked->writing)),
                      [self = shared_from_this(), chunked](beast::error_code ec, std::size_t) {
                          if (ec)
                              return self->end_chunked(*chunked, false);
                          self->write_piece(chunked);
                      });
}

// The connection is used again only after a complete answer. After a cut one the client still
// expects chunks, so a new answer would be read as part of the old; closing shows that it is
// unfinished.
void HttpSession::end_chunked(Chunked &chunked, bool complete)
{
    chunked.more = false;
    if (complete && chunked.keep_alive) {
        read();
        return;
    }
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void HttpSession::write(std::shared_ptr<http::response<http::string_body>> response)
{
    m_stream.expires_after(write_timeout);
    // async_write takes the message by reference, so the handler holds response to keep it alive
    // until the write is done.
    http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
        if (ec || !response->keep_alive()) {
            beast::error_code ignored;
            self->m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            return;
        }
        self->read();
    });
}

}  // namespace fernwick::server
