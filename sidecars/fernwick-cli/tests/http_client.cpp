#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace fernwick::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Parsing runs with exceptions off, so a body that is not JSON gives a discarded value; test
// is_discarded() before using the result.
nlohmann::json HttpResponse::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

HttpClient::HttpClient(std::string host, int port) : m_host{std::move(host)}, m_port{port} {}

void HttpClient::set_credentials(std::string user, std::string password)
{
    m_user = std::move(user);
    m_password = std::move(password);
}

// Returns the value for the Authorization header, or an empty string when both user and password
// are empty, which callers take as "send no such header". User "a" with password "b" gives "Basic
// YTpi".
std::string HttpClient::authorization() const
{
    if (m_user.empty() && m_password.empty())
        return {};
    const std::string plain = m_user + ":" + m_password;
    std::string encoded(beast::detail::base64::encoded_size(plain.size()), '\0');
    // encode() reports how many characters it wrote, and the string is cut to that length so no
    // filler zero bytes reach the header.
    encoded.resize(beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
    return "Basic " + encoded;
}

HttpResponse HttpClient::request(const std::string &method, const std::string &target, const std::string &body,
                                 const std::map<std::string, std::string> &headers) const
{
    HttpResponse out;
    try {
        asio::io_context io;
        beast::tcp_stream stream{io};
        stream.expires_after(std::chrono::seconds(60));
        // The connection goes to loopback whatever m_host says; the host name only ends up in the
        // Host header.
        stream.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(m_port)});
        http::request<http::string_body> request{http::string_to_verb(method), target, 11};
        request.set(http::field::host, m_host + ":" + std::to_string(m_port));
        if (auto auth = authorization(); !auth.empty())
            request.set(http::field::authorization, auth);
        if (!body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
        }
        // set() replaces a field of the same name, so the order here is the precedence:
        // client-wide headers override the defaults above, and the headers of this call override
        // both.
        for (const auto &[name, value] : m_headers)
            request.set(name, value);
        for (const auto &[name, value] : headers)
            request.set(name, value);
        // Must follow the body assignment, because it derives Content-Length from the body as it
        // is now.
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Raises the parser's default body limit to 256 MiB; a larger answer makes the read throw
        // and comes back as status 0.
        parser.body_limit(256 * 1024 * 1024);
        http::read(stream, buffer, parser);
        auto response = parser.release();
        out.status = static_cast<int>(response.result_int());
        out.body = response.body();
        for (const auto &field : response) {
            std::string name{field.name_string()};
            // Names are folded to lower case so lookups need not know the server's spelling. When
            // a field is repeated, the last value wins.
            for (auto &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.headers[name] = std::string{field.value()};
        }
        // The answer is already complete, so a shutdown error is dropped instead of being turned
        // into status 0.
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    } catch (const std::exception &) {
        out.status = 0;
    }
    return out;
}

// Writes the text to the socket byte for byte, without adding configured headers or credentials,
// so `head` must carry its own closing blank line. Response headers are not copied to the result.
HttpResponse HttpClient::send_head_only(const std::string &head) const
{
    HttpResponse out;
    try {
        asio::io_context io;
        beast::tcp_stream stream{io};
        stream.expires_after(std::chrono::seconds(10));
        stream.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(m_port)});
        asio::write(stream, asio::buffer(head));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        out.status = static_cast<int>(response.result_int());
        out.body = response.body();
    } catch (const std::exception &) {
        out.status = 0;
    }
    return out;
}

struct EventReader::Impl {
    asio::io_context io;
    // Declared after `io` because the stream is built on it and must be destroyed first.
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    std::string raw;      // bytes as received, still chunk-encoded
    std::string pending;  // decoded body text not yet split into events
    bool ok{false};

    // Moves whole chunks from `raw` to `pending`.
    void dechunk()
    {
        // A chunk is taken only once its size line, data and trailing CRLF have all arrived;
        // otherwise `raw` is left untouched for the next call. For "5\r\nhello\r\n" line_end is 1
        // and size is 5, so 10 bytes are needed and "hello" is copied from offset 3.
        while (true) {
            const auto line_end = raw.find("\r\n");
            if (line_end == std::string::npos)
                return;
            const auto size = std::stoul(raw.substr(0, line_end), nullptr, 16);
            if (raw.size() < line_end + 2 + size + 2)
                return;
            pending.append(raw, line_end + 2, size);
            raw.erase(0, line_end + 2 + size + 2);
        }
    }
};

EventReader::EventReader(const HttpClient &client, const std::string &target, const std::string &last_event_id)
    : m_impl{std::make_unique<Impl>()}
{
    try {
        m_impl->stream.connect(
            tcp::endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(client.port())});
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, client.host() + ":" + std::to_string(client.port()));
        if (auto auth = client.authorization(); !auth.empty())
            request.set(http::field::authorization, auth);
        for (const auto &[name, value] : client.headers())
            request.set(name, value);
        if (!last_event_id.empty())
            request.set("Last-Event-ID", last_event_id);
        http::write(m_impl->stream, request);
        m_impl->stream.expires_after(std::chrono::seconds(10));
        // Only the header goes through the parser. The body has no foreseeable end, so next()
        // reads it straight from the socket and decodes the chunks itself.
        http::read_header(m_impl->stream, m_impl->buffer, m_impl->parser);
        m_impl->ok = m_impl->parser.get().result_int() == 200;
        // Reading the header may pull in the first body bytes too. They are moved to `raw`, or the
        // first events would be lost.
        m_impl->raw = beast::buffers_to_string(m_impl->buffer.data());
        m_impl->buffer.consume(m_impl->buffer.size());
    } catch (const std::exception &) {
        m_impl->ok = false;
    }
}

EventReader::~EventReader() = default;

bool EventReader::connected() const
{
    return m_impl->ok;
}

std::optional<nlohmann::json> EventReader::next(std::chrono::milliseconds timeout)
{
    if (!m_impl->ok)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    while (true) {
        // Buffered data is tried before the clock is checked, so an event already received is
        // returned even with a zero timeout.
        m_impl->dechunk();
        const auto end = m_impl->pending.find("\n\n");
        if (end != std::string::npos) {
            const auto block = m_impl->pending.substr(0, end);
            m_impl->pending.erase(0, end + 2);
            std::string data;
            std::size_t start = 0;
            while (start < block.size()) {
                auto line_end = block.find('\n', start);
                if (line_end == std::string::npos)
                    line_end = block.size();
                const auto line = block.substr(start, line_end - start);
                // Several data lines in one event are joined with a newline, and a single space
                // after the colon is dropped: "data: x" and "data:x" both give "x".
                if (line.rfind("data:", 0) == 0)
                    data += (data.empty() ? "" : "\n") + line.substr(line.size() > 5 && line[5] == ' ' ? 6 : 5);
                else if (line.rfind("id:", 0) == 0)
                    m_last_id = line.substr(line.size() > 3 && line[3] == ' ' ? 4 : 3);
                start = line_end + 1;
            }
            // A block without data is never returned. It counts as a comment only if it starts
            // with a colon; an id-only block still updates m_last_id.
            if (data.empty()) {
                m_comments += block.rfind(':', 0) == 0;
                continue;
            }
            // Malformed JSON comes back as a discarded value, not as nullopt, which stands for a
            // timeout, a closed stream or a read error.
            return nlohmann::json::parse(data, nullptr, false);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        m_impl->stream.expires_after(deadline - now);
        beast::error_code ec;
        const auto got = m_impl->stream.read_some(asio::buffer(chunk), ec);
        if (ec)
            return std::nullopt;
        m_impl->raw.append(chunk, got);
    }
}

// Items of other types are consumed for good, so a later call cannot find them. One deadline
// covers the whole search: each next() gets only the time that remains.
std::optional<nlohmann::json> EventReader::next_of(const std::string &type, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto item =
            next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!item)
            return std::nullopt;
        // Items without a "payload" member are matched on their own top-level "type".
        const auto &payload = item->contains("payload") ? (*item)["payload"] : *item;
        if (payload.value("type", "") == type)
            return item;
    }
    return std::nullopt;
}

struct WebSocketClient::Impl {
    asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws{io};
    bool ok{false};
};

WebSocketClient::WebSocketClient(const HttpClient &client, const std::string &target) : m_impl{std::make_unique<Impl>()}
{
    try {
        beast::get_lowest_layer(m_impl->ws)
            .connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(client.port())});
        const auto auth = client.authorization();
        // The decorator edits the upgrade request, so it has to be set before handshake(). It is
        // stored in the stream, hence the captured copies of the credentials and headers.
        m_impl->ws.set_option(beast::websocket::stream_base::decorator(
            [auth, headers = client.headers()](beast::websocket::request_type &request) {
                if (!auth.empty())
                    request.set(http::field::authorization, auth);
                for (const auto &[name, value] : headers)
                    request.set(name, value);
            }));
        m_impl->ws.handshake(client.host() + ":" + std::to_string(client.port()), target);
        m_impl->ok = true;
    } catch (const std::exception &) {
        m_impl->ok = false;
    }
}

WebSocketClient::~WebSocketClient()
{
    // The closing handshake is tried only if the connection was established and vanish() was not
    // called. Errors go to `ec` because a destructor must not throw.
    if (m_impl->ok) {
        beast::error_code ec;
        beast::get_lowest_layer(m_impl->ws).expires_after(std::chrono::seconds(2));
        m_impl->ws.close(beast::websocket::close_code::normal, ec);
    }
}

bool WebSocketClient::connected() const
{
    return m_impl->ok;
}

int WebSocketClient::close_code() const
{
    return m_impl->ws.reason().code;
}

void WebSocketClient::vanish()
{
    beast::error_code ec;
    beast::get_lowest_layer(m_impl->ws).socket().close(ec);
    // Keeps the destructor from attempting a close handshake on the closed socket.
    m_impl->ok = false;
}

// Unlike the constructor, this lets a write error reach the caller as an exception.
void WebSocketClient::send(const std::string &text)
{
    m_impl->ws.text(true);
    m_impl->ws.write(asio::buffer(text));
}

bool WebSocketClient::read_until(const std::string &needle, std::chrono::milliseconds timeout, std::string *seen)
{
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(m_impl->ws).expires_after(deadline - std::chrono::steady_clock::now());
        beast::error_code ec;
        m_impl->ws.read(buffer, ec);
        if (ec)
            break;
        // Text is gathered across messages, so a needle split over two of them is still found. The
        // collection starts empty on each call and does not include what an earlier call read.
        all += beast::buffers_to_string(buffer.data());
        if (all.find(needle) != std::string::npos) {
            if (seen)
                *seen = all;
            return true;
        }
    }
    // On failure the caller still gets the text received so far, which helps to explain a missing
    // needle.
    if (seen)
        *seen = all;
    return false;
}

}  // namespace fernwick::testing
