/*
 * Answers HTTP/1.1 requests on a loopback socket, parsing them by hand and passing them to a
 * handler. `start` binds the port and runs `accept_loop` on its own thread; the loop records an
 * accepted socket in `m_clients` and gives it to a task in `m_connections`, where `serve` reads
 * one request and lets the handler answer through a `StreamWriter`. The set of sockets lets `stop`
 * wake tasks that are blocked on them. `m_stopping` is set once and not cleared, so a stopped
 * server does not accept connections again.
 */
#include "server/model_server.hpp"

#include "server/access_policy.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fernwick::server {
namespace {

// Repeats `send` until the whole string is handed over, since the kernel may take only part: of 10
// bytes with 4 taken, the next call starts at offset 4 with 6 left. MSG_NOSIGNAL turns a vanished
// peer into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A status not listed here still gets a phrase, so the status line stays well formed: 418 becomes
// "418 Status".
const char *reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

}  // namespace

// No Content-Length is sent, so the client takes the close of the connection as the end of the
// body. The last "\r\n" is the blank line after the headers; an extra header without its own line
// ending would use it up and leave the header block open.
bool StreamWriter::start(int status, const std::string &content_type, const std::string &extra_headers)
{
    return send_all(m_fd, "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                              "\r\nContent-Type: " + content_type +
                              "\r\nCache-Control: no-cache\r\nConnection: close\r\n" + extra_headers + "\r\n");
}

bool StreamWriter::write(const std::string &data)
{
    return send_all(m_fd, data);
}

ModelServer::ModelServer(Handler handler) : m_handler{std::move(handler)} {}

// The accept thread and the connection tasks use `this`, so they have to end before the members
// go.
ModelServer::~ModelServer()
{
    stop();
}

Result<std::uint16_t> ModelServer::start(const std::string &host, std::uint16_t port)
{
    if (host != "127.0.0.1" && host != "localhost")
        return ApiError{400, "ServerStartError", "The model service only listens on 127.0.0.1"};
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 64) != 0) {
        // The message is taken before `close`, which may overwrite errno.
        const std::string message = std::strerror(errno);
        ::close(m_listen_fd);
        m_listen_fd = -1;
        return ApiError{500, "ServerStartError", "Could not listen on port " + std::to_string(port) + ": " + message};
    }
    // With port 0 the kernel picks a free port; reading the address back gives the caller the real
    // one.
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_thread = std::thread{[this] { accept_loop(); }};
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

void ModelServer::stop()
{
    // Only the first caller does the work; a later or concurrent one returns at once, without
    // waiting for the shutdown to finish.
    if (m_stopping.exchange(true))
        return;
    // Shutting the socket down wakes the accept thread, but the descriptor is closed only after
    // the join, so the loop cannot poll a number that has been given to something else. After the
    // join no new client can enter `m_clients` either.
    if (m_listen_fd >= 0)
        ::shutdown(m_listen_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
    {
        // A connection blocked on its socket wakes up now and ends.
        std::lock_guard lock{m_clients_mutex};
        for (int fd : m_clients)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The clients lock is released by now: a task takes it to remove its socket before it ends, so
    // waiting here with the lock held would deadlock.
    m_connections.stop();
}

void ModelServer::accept_loop()
{
    while (!m_stopping.load()) {
        pollfd fd{m_listen_fd, POLLIN, 0};
        // The 200 ms limit makes the loop look at `m_stopping` regularly even when no client
        // connects.
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        const int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        {
            // Recorded before the task starts, so the task's own erase cannot come ahead of the
            // insert.
            std::lock_guard lock{m_clients_mutex};
            m_clients.insert(client);
        }
        const bool started = m_connections.start([this, client](const std::atomic<bool> &) {
            serve(client);
            {
                // Removed from the set before the close: once closed, the number can be reused,
                // and `stop` could then shut down an unrelated descriptor.
                std::lock_guard lock{m_clients_mutex};
                m_clients.erase(client);
            }
            ::close(client);
        });
        if (!started) {
            std::lock_guard lock{m_clients_mutex};
            m_clients.erase(client);
            ::close(client);
        }
    }
}

void ModelServer::serve(int fd)
{
    // The limit holds for one `recv`, not for the whole request; a client silent for 30 seconds is
    // disconnected without an answer.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buffer[16384];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, static_cast<std::size_t>(n));
        // The whole text is searched again after a read, because the blank line may be split
        // between two of them.
        header_end = data.find("\r\n\r\n");
        if (data.size() > 64 * 1024 && header_end == std::string::npos)
            return;
    }
    const auto head = data.substr(0, header_end);
    // A read may bring the start of the body along with the headers; those bytes are kept here and
    // the loop below fetches the rest.
    std::string body = data.substr(header_end + 4);
    const auto line_end = head.find("\r\n");
    const auto request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters from
    // position 5.
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos)
        return;
    const auto method = request_line.substr(0, first_space);
    const auto path = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t content_length = 0;
    std::string host;
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        const auto line = head.substr(at, end - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            // A value of spaces only gives npos here, which erases all of it.
            value.erase(0, value.find_first_not_of(' '));
            if (name == "content-length")
                content_length = std::strtoul(value.c_str(), nullptr, 10);
            else if (name == "host")
                host = value;
        }
        at = end + 2;
    }
    StreamWriter writer{fd};
    if (!AccessPolicy::open().host_allowed(host)) {
        writer.start(403, "application/json");
        writer.write(R"({"error":{"message":"Requests must name a loopback host"}})");
        return;
    }
    // Checked before the rest of the body is read, so an oversized one is not collected in memory.
    // A number too large for `strtoul` comes back as its maximum and is refused here too.
    if (content_length > max_body) {
        writer.start(413, "application/json");
        writer.write(R"({"error":{"message":"The request body is too large"}})");
        return;
    }
    while (body.size() < content_length) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    m_handler(method, path, body, writer);
}

}  // namespace fernwick::server
