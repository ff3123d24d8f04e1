/*
 * Runs an HTTP/1.1 server on a loopback address with one accept thread, one watchdog thread and a
 * detached thread per admitted connection. A connection thread reads a request, checks its Host
 * header, answers OPTIONS itself and passes other methods to the handler, whose answer goes out
 * whole or, through a chunk-writing sink, in pieces. The threads meet in the open_sockets map,
 * guarded by the mutex: it enforces the connection limit, carries the read deadlines the watchdog
 * acts on, and tells stop() when the last connection has ended.
 */
#include "http_server.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace online_services {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char *cors_allow_headers = "Content-Type, Authorization, New-Api-User, X-Velmor-Token";

// Turns "[::1]" into "::1", the form make_address parses. An empty pair "[]" comes back unchanged.
std::string strip_brackets(std::string name)
{
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return name.substr(1, name.size() - 2);
    return name;
}

template <typename Message>
void add_common_headers(Message &message)
{
    message.set(http::field::server, "velmor-online-services");
    message.set(http::field::access_control_allow_origin, "*");
    message.set(http::field::cache_control, "no-store");
}

// Writes a streamed answer as HTTP chunks.
class ChunkSink final : public StreamSink {
public:
    ChunkSink(tcp::socket &socket, const Response &response) : m_socket{socket}, m_response{response} {}

    bool begin(int status, std::string_view content_type) override
    {
        // The header can go out once, so a repeated call just reports how the stream stands.
        if (m_begun)
            return m_ok;
        m_begun = true;
        http::response<http::empty_body> head{static_cast<http::status>(status), 11};
        add_common_headers(head);
        head.set(http::field::content_type, content_type);
        // set() replaces, so a handler's header overrides a common one of the same name. Chunked
        // framing and connection close are applied afterwards and therefore win.
        for (const auto &[name, value] : m_response.headers)
            head.set(name, value);
        head.chunked(true);
        head.keep_alive(false);
        http::response_serializer<http::empty_body> serializer{head};
        beast::error_code ec;
        http::write_header(m_socket, serializer, ec);
        m_ok = !ec;
        return m_ok;
    }

    bool write(std::string_view data) override
    {
        if (!m_begun)
            begin(200, m_response.content_type);
        // A zero-length chunk marks the end of a chunked body, so empty data must not be sent.
        // After a failed write, later calls return false without touching the socket.
        if (!m_ok || data.empty())
            return m_ok;
        beast::error_code ec;
        asio::write(m_socket, http::make_chunk(asio::buffer(data.data(), data.size())), ec);
        m_ok = !ec;
        return m_ok;
    }

    // Ends the body with the last chunk. A stream that wrote nothing still gets a 200 header
    // first, so the client receives a complete, empty answer.
    void finish()
    {
        if (!m_begun)
            begin(200, m_response.content_type);
        if (!m_ok)
            return;
        beast::error_code ec;
        asio::write(m_socket, http::make_chunk_last(), ec);
    }

private:
    tcp::socket &m_socket;
    // Held by reference, so the response must outlive the sink.
    const Response &m_response;
    bool m_begun{false};
    bool m_ok{true};
};

Request to_request(const http::request<http::string_body> &message)
{
    Request request;
    request.method = std::string{message.method_string()};
    std::string_view target{message.target().data(), message.target().size()};
    const auto question = target.find('?');
    // Without a '?', question is npos and substr takes the whole target. A path that cannot be
    // decoded is passed on raw instead of failing the request.
    request.path = percent_decode(target.substr(0, question), false).value_or(std::string{target.substr(0, question)});
    if (question != std::string_view::npos)
        request.query = parse_query(target.substr(question + 1));
    for (const auto &field : message) {
        std::string name{field.name_string()};
        // Header names are case-insensitive, so they are stored in lower case, which the "host"
        // lookup below relies on. The unsigned char cast is needed because tolower is undefined
        // for negative values.
        for (auto &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace(std::move(name), std::string{field.value()});
    }
    request.body = message.body();
    request.origin = "http://" + request.header("host");
    return request;
}

}  // namespace

bool is_loopback_host(const std::string &host)
{
    if (host == "localhost")
        return true;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(strip_brackets(host), ec);
    return !ec && address.is_loopback();
}

bool is_loopback_host_header(std::string_view host)
{
    std::string name{host};
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string::npos)
            return false;
        const auto rest = name.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        name = name.substr(0, close + 1);
    } else if (const auto colon = name.find(':'); colon != std::string::npos) {
        name = name.substr(0, colon);
    }
    return !name.empty() && is_loopback_host(name);
}

using Clock = std::chrono::steady_clock;
// Later than any current time, so the watchdog skips entries that hold it.
constexpr auto no_deadline = Clock::time_point::max();

struct HttpServer::Impl {
    // Must be declared before the acceptor, which is constructed from it. Its run() is not called,
    // since the socket calls here are all blocking.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Handler handler;
    ServerLimits limits;
    std::thread accept_thread;
    std::thread watchdog_thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::condition_variable watchdog_wake;
    std::map<int, Clock::time_point> open_sockets;  // socket -> when its pending read runs out
    std::uint16_t port{0};

    void accept_loop()
    {
        while (!stopping.load()) {
            beast::error_code ec;
            tcp::socket socket{io};
            acceptor.accept(socket, ec);
            if (ec) {
                // stop() sets the flag before shutting the listener down, so the resulting accept
                // error ends the loop. Errors other than these are retried.
                if (stopping.load() || ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted)
                    return;
                continue;
            }
            bool full = false;
            {
                std::lock_guard lock{mutex};
                // Checked again under the lock, because stop() may have begun while accept() was
                // returning.
                if (stopping.load())
                    return;
                full = open_sockets.size() >= limits.max_connections;
                if (!full)
                    open_sockets.emplace(socket.native_handle(), no_deadline);
            }
            // A refused socket was not put in open_sockets, so it takes no slot and is closed
            // right here on the accept thread.
            if (full) {
                write_plain(socket, 503, R"({"success":false,"message":"Too many connections; try again shortly"})");
                socket.close(ec);
                continue;
            }
            // Nothing joins this thread; stop() follows it through its open_sockets entry instead.
            std::thread{[this, socket = std::move(socket)]() mutable { serve(std::move(socket)); }}.detach();
        }
    }

    // Closes the connections whose read has waited too long; the blocked read then fails.
    void watchdog_loop()
    {
        std::unique_lock lock{mutex};
        while (!stopping.load()) {
            // Releases the mutex while waiting. An overdue read is cut at the next pass, normally
            // within about 100 ms of its deadline.
            watchdog_wake.wait_for(lock, std::chrono::milliseconds{100});
            const auto now = Clock::now();
            for (auto &[fd, deadline] : open_sockets) {
                if (deadline > now)
                    continue;
                ::shutdown(fd, SHUT_RDWR);
                // Keeps later passes from shutting the same socket down again; the entry itself
                // stays until serve() erases it.
                deadline = no_deadline;
            }
        }
    }

    void set_read_deadline(int fd, Clock::time_point deadline)
    {
        std::lock_guard lock{mutex};
        if (auto found = open_sockets.find(fd); found != open_sockets.end())
            found->second = deadline;
    }

    void serve(tcp::socket socket)
    {
        const int fd = socket.native_handle();
        serve_requests(socket);
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        // Erasing and closing under one lock, in this order, matters: once closed, the descriptor
        // number can be reused, and a leftover entry would let the watchdog or stop() shut down an
        // unrelated socket. Notifying before the lock is released means stop() cannot see the map
        // empty until this thread has signalled.
        std::lock_guard lock{mutex};
        open_sockets.erase(fd);
        socket.close(ec);
        idle.notify_all();
    }

    void serve_requests(tcp::socket &socket)
    {
        // Lives outside the loop because a read may also pull in the start of the next request on
        // the same connection.
        beast::flat_buffer buffer;
        const int fd = socket.native_handle();
        while (!stopping.load()) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(64 * 1024);
            parser.body_limit(max_body);
            beast::error_code ec;
            // The deadline spans the idle wait for a request and the reading of its header and
            // body. Arriving bytes do not extend it, so a client that trickles data is still cut
            // off.
            set_read_deadline(fd, Clock::now() + limits.read_timeout);
            http::read(socket, buffer, parser, ec);
            // Cleared before the handler runs, so a slow handler or a long stream is not cut off
            // by the read timeout.
            set_read_deadline(fd, no_deadline);
            // The rest of the body is still unread, so the connection cannot carry another request
            // and is ended after the answer.
            if (ec == http::error::body_limit) {
                write_plain(socket, 413, R"({"success":false,"message":"The request body is too large"})");
                return;
            }
            // A client hanging up, a malformed request and a watchdog shutdown all end here
            // without an answer.
            if (ec)
                return;
            auto &message = parser.get();
            const bool keep_alive = message.keep_alive();
            std::string host{message[http::field::host]};
            // A name that merely resolves to a loopback address is refused too, as is a missing
            // Host, which reads as empty.
            if (!is_loopback_host_header(host)) {
                write_plain(socket, 403, R"({"success":false,"message":"Requests must name a loopback host"})");
                return;
            }
            if (message.method() == http::verb::options) {
                http::response<http::empty_body> answer{http::status::no_content, 11};
                add_common_headers(answer);
                answer.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
                answer.set(http::field::access_control_allow_headers, cors_allow_headers);
                answer.set(http::field::access_control_max_age, "600");
                answer.keep_alive(keep_alive);
                http::write(socket, answer, ec);
                if (ec || !keep_alive)
                    return;
                continue;
            }
            // Runs on the connection's own thread, so the one shared handler can be called
            // concurrently and must allow for that.
            Response response = handler(to_request(message));
            if (response.stream) {
                ChunkSink sink{socket, response};
                response.stream(sink);
                sink.finish();
                // The streamed header announced a close, so the connection ends here whatever
                // keep_alive says.
                return;
            }
            http::response<http::string_body> answer{static_cast<http::status>(response.status), 11};
            add_common_headers(answer);
            answer.set(http::field::content_type, response.content_type);
            // insert() adds a field without replacing one of the same name, unlike the set() used
            // for streamed answers.
            for (const auto &[name, value] : response.headers)
                answer.insert(name, value);
            answer.body() = std::move(response.body);
            answer.keep_alive(keep_alive);
            // Derives Content-Length from the body, so it has to follow the body assignment.
            answer.prepare_payload();
            http::write(socket, answer, ec);
            if (ec || !keep_alive)
                return;
        }
    }

    // Sends a short JSON answer marked as the connection's last. A write error is dropped, as the
    // callers close the connection either way.
    static void write_plain(tcp::socket &socket, int status, std::string body)
    {
        http::response<http::string_body> answer{static_cast<http::status>(status), 11};
        add_common_headers(answer);
        answer.set(http::field::content_type, "application/json");
        answer.body() = std::move(body);
        answer.keep_alive(false);
        answer.prepare_payload();
        beast::error_code ec;
        http::write(socket, answer, ec);
    }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : m_impl{std::move(impl)} {}

HttpServer::~HttpServer() { stop(); }

// Returns the running server, or a message saying why it could not listen. Each socket step runs
// only if the one before succeeded, so ec keeps the first failure for that message.
std::variant<std::unique_ptr<HttpServer>, std::string> HttpServer::start(const std::string &host, std::uint16_t port,
                                                                         Handler handler, ServerLimits limits)
{
    if (!is_loopback_host(host))
        return "Refusing to listen on " + host + ": the online services stand-in answers on loopback addresses only";
    const std::string name = host == "localhost" ? "127.0.0.1" : strip_brackets(host);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(name, ec);
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->limits = limits;
    const tcp::endpoint endpoint{address, port};
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return "Could not listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    impl->port = impl->acceptor.local_endpoint(ec).port();
    // The Impl stays at the same heap address when its unique_ptr moves into the HttpServer, so
    // the threads can keep this pointer.
    auto *raw = impl.get();
    impl->accept_thread = std::thread{[raw] { raw->accept_loop(); }};
    impl->watchdog_thread = std::thread{[raw] { raw->watchdog_loop(); }};
    return std::unique_ptr<HttpServer>{new HttpServer{std::move(impl)}};
}

std::uint16_t HttpServer::port() const { return m_impl->port; }

std::size_t HttpServer::connection_count() const
{
    std::lock_guard lock{m_impl->mutex};
    return m_impl->open_sockets.size();
}

void HttpServer::stop()
{
    // The exchange lets one call do the work; a later one, such as the destructor's after an
    // explicit stop(), returns at once.
    if (!m_impl || m_impl->stopping.exchange(true))
        return;
    ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
    // With the accept thread gone, no new entries can join open_sockets, so the loop below reaches
    // all remaining connections.
    if (m_impl->accept_thread.joinable())
        m_impl->accept_thread.join();
    m_impl->watchdog_wake.notify_all();
    if (m_impl->watchdog_thread.joinable())
        m_impl->watchdog_thread.join();
    boost::system::error_code ec;
    // Closed only after the join, so the accept thread is no longer using the descriptor.
    m_impl->acceptor.close(ec);
    std::unique_lock lock{m_impl->mutex};
    // Sockets are shut down but not closed here, because each serve() closes its own. The wait
    // below releases the mutex so they can erase their entries, and gives up after five seconds.
    for (const auto &entry : m_impl->open_sockets)
        ::shutdown(entry.first, SHUT_RDWR);
    // Handlers that are still answering (a streamed completion) end once their socket fails.
    m_impl->idle.wait_for(lock, std::chrono::seconds{5}, [this] { return m_impl->open_sockets.empty(); });
}

}  // namespace online_services
