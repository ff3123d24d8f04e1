/*
 * Works out where the engine's server is or can be: it recognises loopback URLs, picks or probes
 * ports, and turns the engine's JSON configuration into a URL. Configuration text goes through
 * read_engine_config, where a parser callback watches for repeated fields while read_server checks
 * types, and the result is passed to get_server_url_from_config. A missing setting and an
 * unreadable document are kept apart: the first gives an empty field, the second no configuration.
 */
#include "supervisor/address.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

#include "framework/json.hpp"
#include "files/utf8.hpp"

namespace velmor::supervisor {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

std::optional<std::string> url_host(std::string_view url)
{
    CURLU *handle = curl_url();
    if (!handle)
        return std::nullopt;
    // libcurl needs a NUL-terminated string, which a view does not promise.
    std::string text{url};
    std::optional<std::string> host;
    // No flags are set, so a URL without a scheme, such as "localhost:80", is not completed by a
    // guess.
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            // The host is copied before curl_free releases libcurl's buffer.
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    return host;
}

bool is_loopback_ipv4(const std::string &host)
{
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool is_loopback_ipv6(const std::string &host)
{
    // libcurl gives an IPv6 host with its brackets, so "[::1]" is cut down to "::1" before
    // parsing.
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    std::string inner = host.substr(1, host.size() - 2);
    in6_addr address{};
    if (::inet_pton(AF_INET6, inner.c_str(), &address) != 1)
        return false;
    // Only ::1 passes; an IPv4 loopback address mapped into IPv6 does not.
    return IN6_IS_ADDR_LOOPBACK(&address);
}

bool is_localhost_name(const std::string &host)
{
    // The length check keeps the index below within "localhost" and rejects longer names such as
    // "localhost.localdomain".
    if (host.size() != 9)
        return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != "localhost"[i])
            return false;
    }
    return true;
}

// Tracks the objects the parser walks through, so a repeated `server`, `hostname` or `port`
// is caught (the JSON library itself keeps the last value silently).
class DuplicateFieldCheck {
public:
    bool operator()(int depth, Json::parse_event_t event, Json &parsed)
    {
        (void)depth;
        // The frames mirror the open objects and arrays. For {"server":{"port":1,"port":2}} the
        // top frame notes "server", the inner object becomes a Server frame, and the second "port"
        // is already in its set.
        switch (event) {
        case Json::parse_event_t::object_start:
            m_frames.push_back({kind_of_new_object(), {}, {}});
            break;
        case Json::parse_event_t::array_start:
            m_frames.push_back({Kind::Other, {}, {}});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!m_frames.empty())
                m_frames.pop_back();
            // The closed container was the value of the parent's last key, so that key is used up.
            if (!m_frames.empty())
                m_frames.back().last_key.clear();
            break;
        case Json::parse_event_t::key:
            on_key(parsed.get<std::string>());
            break;
        case Json::parse_event_t::value:
            if (!m_frames.empty())
                m_frames.back().last_key.clear();
            break;
        }
        // True keeps the value in the document; the check only observes.
        return true;
    }

    bool duplicate() const { return m_duplicate; }

private:
    // Top is the outermost object, Server the object directly under its "server" key, and Other
    // everything else, arrays included.
    enum class Kind { Top, Server, Other };
    struct Frame {
        Kind kind;
        std::set<std::string> seen;
        // The key whose value is being read; kind_of_new_object uses it to learn what a new object
        // belongs to.
        std::string last_key;
    };

    Kind kind_of_new_object() const
    {
        if (m_frames.empty())
            return Kind::Top;
        const auto &parent = m_frames.back();
        // An object inside an array under "server" has the array's Other frame as its parent, so
        // it is not taken for the server object.
        return parent.kind == Kind::Top && parent.last_key == "server" ? Kind::Server : Kind::Other;
    }

    void on_key(const std::string &key)
    {
        if (m_frames.empty())
            return;
        auto &frame = m_frames.back();
        frame.last_key = key;
        // Repeats of other keys are let through, and so are these names at other depths.
        bool tracked = (frame.kind == Kind::Top && key == "server") ||
                       (frame.kind == Kind::Server && (key == "hostname" || key == "port"));
        if (tracked && !frame.seen.insert(key).second)
            m_duplicate = true;
    }

    std::vector<Frame> m_frames;
    bool m_duplicate{false};
};

// A null gives no server and is not an error. `ok` is only ever set to false here, so the caller
// must start it as true.
std::optional<ServerConfig> read_server(const Json &value, bool &ok)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object()) {
        ok = false;
        return std::nullopt;
    }
    ServerConfig server;
    if (auto it = value.find("hostname"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            ok = false;
        else
            server.hostname = it->get<std::string>();
    }
    if (auto it = value.find("port"); it != value.end() && !it->is_null()) {
        // Negative and fractional numbers are not unsigned and fail. 4294967295 still fits the
        // field, 4294967296 does not.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
            ok = false;
        else
            server.port = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    return server;
}

}  // namespace

bool url_is_localhost(std::string_view url)
{
    auto host = url_host(url);
    if (!host || host->empty())
        return false;
    return is_localhost_name(*host) || is_loopback_ipv4(*host) || is_loopback_ipv6(*host);
}

// Accepts decimal digits with at most one leading plus: "+8080" gives 8080, while "", "+" and "80
// " give nothing.
std::optional<std::uint16_t> parse_port_variable(std::string_view value)
{
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint32_t port = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit also prevents overflow: the value before the next step is at
        // most 65535, so ten times that plus 9 fits easily in 32 bits.
        if (port > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

framework::Result<std::uint32_t> get_sidecar_port()
{
    // A value that is not UTF-8 or not a port is passed over silently, and a free port is looked
    // up instead.
    if (const char *value = std::getenv("FERNWICK_PORT"); value && files::is_valid_utf8(value)) {
        if (auto port = parse_port_variable(value))
            return std::uint32_t{*port};
    }
    return free_loopback_port();
}

bool loopback_port_free(std::uint32_t port)
{
    // Binding to port 0 asks the system for any port, so it would say nothing about this one.
    // Larger values would be cut to 16 bits by the cast below.
    if (port == 0 || port > 65535)
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the engine's own listener does
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The bind itself is the test; the socket never listens and is closed at once.
    bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

framework::Result<std::uint32_t> free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Error{ErrorCode::Unavailable, "Failed to bind to find free port"};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname then tells which port it took.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return Error{ErrorCode::Unavailable, "Failed to bind to find free port"};
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return Error{ErrorCode::Unavailable, "Failed to get local address"};
    }
    ::close(fd);
    // The socket is already closed, so the number is not reserved for the caller.
    return std::uint32_t{ntohs(address.sin_port)};
}

std::optional<EngineConfig> read_engine_config(std::string_view output)
{
    if (!files::is_valid_utf8(output))
        return std::nullopt;
    DuplicateFieldCheck check;
    Json document;
    try {
        // The parser keeps its own copy of the callback; std::ref makes it report to this `check`,
        // whose result is read afterwards.
        document = Json::parse(output.begin(), output.end(), std::ref(check));
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    if (check.duplicate() || !document.is_object())
        return std::nullopt;

    EngineConfig config;
    bool ok = true;
    // A document without "server" is valid and gives a configuration with no server.
    if (auto it = document.find("server"); it != document.end())
        config.server = read_server(*it, ok);
    if (!ok)
        return std::nullopt;
    return config;
}

std::optional<std::string> get_server_url_from_config(const EngineConfig &config, std::ostream &out)
{
    // A hostname alone is not enough for a URL; the port must be given.
    if (!config.server || !config.server->port)
        return std::nullopt;
    auto port = *config.server->port;
    out << "server.port found in FW config: " << port << "\n" << std::flush;

    std::string host;
    const auto &hostname = config.server->hostname;
    if (!hostname || *hostname == "0.0.0.0")
        host = "127.0.0.1";
    else if (*hostname == "::")
        host = "[::1]";
    else if (hostname->find(':') != std::string::npos && hostname->front() != '[')
        host = "[" + *hostname + "]";
    else
        host = *hostname;
    return "http://" + host + ":" + std::to_string(port);
}

}  // namespace velmor::supervisor
