// The MCP transport to a remote server over streamable HTTP.
#include "engine/mcp.hpp"
#include "engine/mcp_transport.hpp"

#include "framework/curl.hpp"

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string_view>

namespace fernwick::mcp {
namespace {

using namespace detail;

// Carries JSON-RPC messages to a remote MCP server, each as its own HTTP POST made with libcurl.
// `request` numbers a message, `post` sends it and gathers the whole reply, and the answer with
// the same id is then picked out of a JSON body or an event stream. A session id handed out by the
// server is remembered and sent with later messages until `close` gives it up. That id is the
// state the mutex guards; the URL and configured headers stay as constructed.
struct HttpReply {
    long status{0};
    std::string body;
    std::string content_type;
    std::string session_id;
};

// The full size is returned even when data is dropped, because curl treats any other count as a
// write error and ends the transfer. The limit is checked before appending, so the body can exceed
// `max_line` by up to one chunk.
std::size_t collect_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto &reply = *static_cast<HttpReply *>(user);
    if (reply.body.size() < max_line)
        reply.body.append(data, size * count);
    return size * count;
}

// The JSON-RPC messages of a server-sent event stream (the `data` lines of each event).
std::vector<nlohmann::json> sse_messages(const std::string &body)
{
    std::vector<nlohmann::json> out;
    std::string data;
    std::size_t at = 0;
    // An empty line ends an event. Events without data are skipped, and data that is not valid
    // JSON is dropped without losing the other messages.
    auto flush = [&] {
        if (data.empty())
            return;
        auto message = nlohmann::json::parse(data, nullptr, false);
        if (!message.is_discarded())
            out.push_back(std::move(message));
        data.clear();
    };
    // With `<=`, a body ending in a line break yields one more empty line, which flushes the last
    // event.
    while (at <= body.size()) {
        auto end = body.find('\n', at);
        if (end == std::string::npos)
            end = body.size();
        std::string line = body.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            flush();
        else if (line.rfind("data:", 0) == 0) {
            // Only `data:` lines matter; other fields, such as `event:`, are ignored. One leading
            // space belongs to the format and is removed, and several data lines in one event are
            // joined with line breaks.
            std::string value = line.substr(5);
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            if (!data.empty())
                data += "\n";
            data += value;
        }
        at = end + 1;
    }
    // Delivers the last event when the body stops without a final line break.
    flush();
    return out;
}

class HttpTransport final : public Transport {
public:
    HttpTransport(std::string url, std::map<std::string, std::string> headers)
        : m_url{std::move(url)}, m_headers{std::move(headers)}
    {}
    // Does nothing more after an explicit `close`, which leaves no session behind.
    ~HttpTransport() override { close(); }

    Result<nlohmann::json> request(const std::string &method, const nlohmann::json &params,
                                   std::chrono::milliseconds timeout, const std::atomic<bool> *abort) override
    {
        // The atomic counter gives concurrent requests different ids, starting at 1.
        const long long id = ++m_next_id;
        auto reply = post({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, timeout, abort);
        if (!reply)
            return reply.error();
        // A reply without the header leaves the known session in place.
        if (!reply->session_id.empty()) {
            std::lock_guard lock{m_mutex};
            m_session = reply->session_id;
        }
        std::vector<nlohmann::json> messages;
        if (reply->content_type.find("text/event-stream") != std::string::npos)
            messages = sse_messages(reply->body);
        else if (auto message = nlohmann::json::parse(reply->body, nullptr, false); !message.is_discarded())
            messages =
                message.is_array() ? message.get<std::vector<nlohmann::json>>() : std::vector<nlohmann::json>{message};
        // A reply may also hold notifications or messages with other ids, which are passed over. A
        // matching answer with neither `error` nor `result` counts as an empty object.
        for (const auto &message : messages) {
            if (!message.is_object() || !message.contains("id") || message["id"] != id)
                continue;
            if (message.contains("error"))
                return transport_error(rpc_error_text(message["error"]));
            return message.value("result", nlohmann::json::object());
        }
        return transport_error("The MCP server's answer to " + method + " holds no result");
    }

    // Has no id, so no answer is expected, and a failed delivery is not reported.
    void notify(const std::string &method, const nlohmann::json &params) override
    {
        (void)post({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}, default_timeout);
    }

    void close() override
    {
        std::string session;
        {
            std::lock_guard lock{m_mutex};
            // Taking the id out under the lock means only one of several `close` calls sends the
            // request. Without a session there is nothing to end.
            session.swap(m_session);
        }
        if (session.empty())
            return;
        // Ends the server's session; a server that does not allow that answers 405, which is fine.
        framework::curl::Easy handle{curl_easy_init()};
        if (!handle)
            return;
        CURL *curl = handle.get();
        const auto list = headers(session);
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        // A short limit, so an unresponsive server delays closing by about two seconds at most.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Skips the reply's body, which curl would otherwise write to standard output as no write
        // callback is set. The custom request above keeps the method `DELETE` instead of the
        // `HEAD` this option implies.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        (void)curl_easy_perform(curl);
    }

private:
    framework::curl::HeaderList headers(const std::string &session)
    {
        framework::curl::HeaderList list;
        framework::curl::append(list, "Content-Type: application/json");
        framework::curl::append(list, "Accept: application/json, text/event-stream");
        framework::curl::append(list, (std::string{"MCP-Protocol-Version: "} + protocol_version).c_str());
        if (!session.empty())
            framework::curl::append(list, ("Mcp-Session-Id: " + session).c_str());
        // Configured headers that would break the header format are left out: a line break would
        // start another header, and a colon would end the name early.
        for (const auto &[name, value] : m_headers)
            if (name.find_first_of(":\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos)
                framework::curl::append(list, (name + ": " + value).c_str());
        return list;
    }

    // A non-zero return makes curl stop with `CURLE_ABORTED_BY_CALLBACK`, which `post` reports as
    // an abort.
    static int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto *abort = static_cast<const std::atomic<bool> *>(user);
        return abort && abort->load() ? 1 : 0;
    }

    Result<HttpReply> post(const nlohmann::json &message, std::chrono::milliseconds timeout,
                           const std::atomic<bool> *abort = nullptr)
    {
        std::string session;
        {
            std::lock_guard lock{m_mutex};
            // Copied so that the lock is not held during the transfer, which for a tool call may
            // last minutes.
            session = m_session;
        }
        framework::curl::Easy handle{curl_easy_init()};
        if (!handle)
            return transport_error("Could not start an HTTP request");
        CURL *curl = handle.get();
        HttpReply reply;
        // `body` and `list` must live until the transfer ends, because curl keeps pointers to them
        // and makes no copies.
        const std::string body = message.dump();
        const auto list = headers(session);
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        // Keeps curl from using signals for time-outs, which is unsuitable in a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (abort) {
            // Curl calls the progress function only when `CURLOPT_NOPROGRESS` is 0.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
        }
        const auto code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.content_type = framework::curl::response_header(curl, "Content-Type").value_or("");
        reply.session_id = framework::curl::response_header(curl, "Mcp-Session-Id").value_or("");
        // Tested before the general failure, which would otherwise report an abort as an
        // unreachable server.
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return ApiError{499, "MessageAbortedError", "Aborted"};
        if (code != CURLE_OK)
            return transport_error(std::string{"Could not reach the MCP server: "} + curl_easy_strerror(code));
        // Must come before the general status check, so that `connect_now` can show the server as
        // needing authorization.
        if (reply.status == 401)
            return ApiError{401, "NeedsAuthError", "The MCP server asks for authorization"};
        if (reply.status < 200 || reply.status >= 300) {
            std::string text = reply.body.substr(0, 300);
            return transport_error("The MCP server answered HTTP " + std::to_string(reply.status) +
                                   (text.empty() ? "" : ": " + text));
        }
        return reply;
    }

    std::string m_url;
    std::map<std::string, std::string> m_headers;
    std::mutex m_mutex;
    std::string m_session;
    std::atomic<long long> m_next_id{0};
};

}  // namespace

std::unique_ptr<Transport> open_http(const std::string &url, const std::map<std::string, std::string> &headers)
{
    // Nothing is sent yet; an unreachable server shows up at the first request.
    return std::make_unique<HttpTransport>(url, headers);
}

}  // namespace fernwick::mcp
