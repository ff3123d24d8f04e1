/*
 * Runs a real HTTP/1.1 server inside the test process, using blocking calls and plain threads. One
 * thread accepts connections and starts a further thread per connection, which reads requests in a
 * loop, copies them into a plain struct and hands them to the handler with a connection object
 * that writes raw response text to the socket. The socket list and the stopping flag are shared
 * between these threads and the destructor, which depends on a strict order: raise the flag, wake
 * the accept, shut the sockets, join.
 */
#include "test_http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace framework::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string TestRequest::header(std::string_view name) const
{
    // The four-iterator form also compares lengths, so "Accept" does not match "Accept-Encoding";
    // the unsigned char casts keep tolower defined for bytes above 127.
    auto same = [&](const std::string &candidate) {
        return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (const auto &[key, value] : headers)
        if (same(key))
            return value;
    return {};
}

namespace {

std::string status_line(int status)
{
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason} + "\r\n";
}

class SocketConnection : public TestConnection {
public:
    explicit SocketConnection(tcp::socket &socket) : m_socket(socket) {}

    void respond(int status, const std::vector<std::pair<std::string, std::string>> &headers,
                 std::string_view body) override
    {
        std::string text = status_line(status);
        for (const auto &[name, value] : headers)
            text += name + ": " + value + "\r\n";
        // The length is added here, so a handler must not pass its own; the body "hello" yields
        // Content-Length 5.
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        text += body;
        write(text);
    }

    void start_stream(int status, const std::vector<std::pair<std::string, std::string>> &headers) override
    {
        std::string text = status_line(status);
        for (const auto &[name, value] : headers)
            text += name + ": " + value + "\r\n";
        text += "Transfer-Encoding: chunked\r\n\r\n";
        write(text);
    }

    bool write_chunk(std::string_view data) override
    {
        // A chunk of size zero would end the body, so empty data writes nothing and only reports
        // the connection state.
        if (data.empty())
            return !m_broken;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return write(std::string{size} + std::string{data} + "\r\n");
    }

    void end_stream() override { write("0\r\n\r\n"); }

    void close() override
    {
        beast::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_broken = true;
    }

private:
    bool write(std::string_view text)
    {
        // A failure sticks: after one failed write or a close, later writes return false without
        // touching the socket.
        if (m_broken)
            return false;
        beast::error_code error;
        asio::write(m_socket, asio::buffer(text.data(), text.size()), error);
        m_broken = static_cast<bool>(error);
        return !m_broken;
    }

    tcp::socket &m_socket;
    bool m_broken{false};
};

}  // namespace

struct TestHttpServer::Impl {
    // Port 0 lets the system pick a free port. The acceptor is already listening when the thread
    // starts, so port() is valid as soon as the constructor returns.
    explicit Impl(Handler h) : handler(std::move(h)), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        accept_thread = std::thread([this] { accept_loop(); });
    }

    ~Impl()
    {
        stopping = true;
        beast::error_code ignored;
        // A connection to ourselves wakes the blocking accept.
        {
            tcp::socket waker(io);
            waker.connect(acceptor.local_endpoint(), ignored);
        }
        // Once this thread is gone nothing adds to the lists, so the loops below see every
        // connection.
        accept_thread.join();
        {
            std::lock_guard lock(mutex);
            // Shutting a socket ends the blocking read in serve and lets its thread finish; a
            // handler that never returns would hang the join.
            for (auto &socket : sockets)
                socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        for (auto &thread : threads)
            thread.join();
    }

    void accept_loop()
    {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code error;
            acceptor.accept(*socket, error);
            if (stopping || error)
                return;
            std::lock_guard lock(mutex);
            sockets.push_back(socket);
            threads.emplace_back([this, socket] { serve(*socket); });
        }
    }

    void serve(tcp::socket &socket)
    {
        // Lives across requests because a read can take in bytes of the next request, which must
        // be kept for the following round.
        beast::flat_buffer buffer;
        SocketConnection connection(socket);
        while (!stopping) {
            bhttp::request<bhttp::string_body> request;
            beast::error_code error;
            bhttp::read(socket, buffer, request, error);
            if (error)
                break;
            TestRequest copy;
            copy.method = std::string{request.method_string()};
            copy.target = std::string{request.target()};
            copy.body = request.body();
            for (const auto &field : request)
                copy.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
            handler(copy, connection);
            if (!request.keep_alive())
                break;
        }
        beast::error_code ignored;
        // The list still owns the socket, so leaving the loop does not close it; the shutdown is
        // what tells the peer.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    std::thread accept_thread;
    std::mutex mutex;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::list<std::thread> threads;
};

TestHttpServer::TestHttpServer(Handler handler) : m_impl(std::make_unique<Impl>(std::move(handler))) {}

TestHttpServer::~TestHttpServer() = default;

unsigned short TestHttpServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string TestHttpServer::url(std::string_view path) const
{
    // The path is appended as given, so it must bring its own leading slash.
    return "http://127.0.0.1:" + std::to_string(port()) + std::string{path};
}

}  // namespace framework::testing
