/*
 * Opens a loopback port and starts a session for each connection it accepts. The threads made by
 * start all run one io_context, which carries the accept loop and the sessions' socket work.
 * Strands keep the handlers of one connection from running at the same time on two threads.
 */
#include "server/listener.hpp"

#include "server/http_session.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <fcntl.h>

namespace fernwick::server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Terminals, commands and git run in child processes; none of them may inherit a socket.
void close_on_exec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

Listener::Listener(std::shared_ptr<ServerContext> context)
    : m_context{std::move(context)}, m_acceptor{asio::make_strand(m_io)}
{}

Listener::~Listener()
{
    // The threads must be told to stop before they are joined, as the accept loop would keep them
    // busy, and joined before the members they use are destroyed.
    stop();
    wait();
}

Result<std::uint16_t> Listener::start(const std::string &host, std::uint16_t port, unsigned threads)
{
    // make_address reads only numeric addresses, so "localhost" is replaced by hand and "[::1]"
    // loses its brackets.
    std::string name = host == "localhost" ? "127.0.0.1" : host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(name, ec);
    if (ec)
        return ApiError{400, "ServerStartError", "Not an address: " + host};
    if (!address.is_loopback())
        return ApiError{400, "ServerStartError", "The server only listens on loopback addresses, not " + host};

    const tcp::endpoint endpoint{address, port};
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        close_on_exec(m_acceptor.native_handle());
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return ApiError{500, "ServerStartError",
                        "Could not listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};

    // Asks the socket for the port, since with port 0 the system picks one.
    const auto bound = m_acceptor.local_endpoint(ec).port();
    // Queued before the threads start, because run returns at once when the io_context has no
    // work.
    accept();
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        m_threads.emplace_back([this] { m_io.run(); });
    return bound;
}

void Listener::accept()
{
    m_acceptor.async_accept(asio::make_strand(m_io), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        // A failed accept loses that one connection; the loop goes on.
        if (!ec) {
            close_on_exec(socket.native_handle());
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), m_context)->run();
        }
        accept();
    });
}

void Listener::stop()
{
    asio::post(m_acceptor.get_executor(), [this] {
        boost::system::error_code ec;
        m_acceptor.close(ec);
    });
    m_io.stop();
}

void Listener::wait()
{
    for (auto &thread : m_threads)
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    m_threads.clear();
}

}  // namespace fernwick::server
