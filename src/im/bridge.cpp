#include "im/bridge.hpp"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>

#include "framework/curl.hpp"

#include "files/utf8.hpp"
#include "im/status.hpp"
#include "supervisor/address.hpp"
#include "supervisor/connection.hpp"

namespace velmor::im {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

struct Exchange {
    bool answered{false};     // a status line arrived
    bool body_failed{false};  // the transfer broke off after it
    long status{0};
    std::string body;
    std::string content_type;
    std::string failure;  // the client's description when nothing usable arrived
};

std::size_t collect(char *data, std::size_t size, std::size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The charset named by a content type, lower-cased; empty when none is named.
std::string charset_of(const std::string &content_type)
{
    auto text = lower(content_type);
    auto at = text.find("charset=");
    if (at == std::string::npos)
        return {};
    auto value = text.substr(at + 8);
    value = value.substr(0, value.find(';'));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    return value;
}

// The body as text in the charset the server names (UTF-8 when none), bad bytes replaced.
std::string decode_body(const std::string &bytes, const std::string &content_type)
{
    auto charset = charset_of(content_type);
    // A common spelling that the system's iconv does not know.
    if (charset == "latin-1")
        charset = "latin1";
    return files::utf8_from_charset(bytes, charset);
}

std::string describe(CURLcode code, const std::string &url)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "builder error";
    case CURLE_TOO_MANY_REDIRECTS:
        return "error following redirect for url (" + url + ")";
    case CURLE_OPERATION_TIMEDOUT:
        return "operation timed out for url (" + url + ")";
    default:
        return "error sending request for url (" + url + ")";
    }
}

Exchange perform(const std::string &method, const std::string &url, const std::optional<std::string> &body,
                 const std::optional<std::string> &password, const BridgeLimits &limits)
{
    Exchange exchange;
    framework::curl::Easy handle(curl_easy_init());
    if (!handle) {
        exchange.failure = "builder error";
        return exchange;
    }
    CURL *curl = handle.get();
    framework::curl::HeaderList headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    if (supervisor::url_is_localhost(url))
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (password && !password->empty()) {
        // Sent to the engine's own host only; a redirect elsewhere goes without it.
        std::string user{supervisor::engine_username};
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password->c_str());
    }
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // curl keeps its own copy of the body for the whole exchange.
        const std::string payload = body.value_or(std::string{});
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, payload.c_str());
        // No body means no content type; curl would otherwise announce a form.
        framework::curl::append(headers, body ? "Content-Type: application/json" : "Content-Type:");
        framework::curl::append(headers, "Expect:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    std::string received;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
    char *type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        exchange.content_type = type;
    exchange.answered = exchange.status != 0;
    if (code != CURLE_OK) {
        if (exchange.answered)
            exchange.body_failed = true;
        else
            exchange.failure = describe(code, url);
    }
    exchange.body = decode_body(received, exchange.content_type);
    return exchange;
}

Error failed(const std::string &prefix, const std::string &detail)
{
    return Error{ErrorCode::Unavailable, prefix + ": " + detail};
}

// The JSON reader's own message without its exception tag.
std::string reader_message(const std::string &what)
{
    auto end = what.find("] ");
    return end == std::string::npos ? what : what.substr(end + 2);
}

}  // namespace

framework::Result<Json> Bridge::run(const Call &call) const
{
    auto server = m_server();
    if (!server) {
        if (server.error() == supervisor::server_status_missing_text)
            return Error{ErrorCode::Unavailable, server.error()};
        return Error{ErrorCode::Unavailable, "Server not ready: " + server.error()};
    }
    std::optional<std::string> body = call.body;
    if (body) {
        try {
            body = Json::parse(*body).dump();
        } catch (const Json::exception &e) {
            return Error{ErrorCode::InvalidArgument, "Invalid JSON config: " + reader_message(e.what())};
        }
    }
    const std::string url = server->url + call.path;
    auto exchange = perform(call.method, url, body, server->password, m_limits);
    if (!exchange.answered)
        return failed(call.prefix, exchange.failure);
    if (exchange.status < 200 || exchange.status > 299)
        return failed(call.prefix, exchange.body_failed ? std::string{"Unknown error"} : exchange.body);
    switch (call.answer) {
    case Answer::Nothing:
        return Json(nullptr);
    case Answer::Text:
        if (exchange.body_failed)
            return failed(call.body_prefix, "request or response body error");
        return Json(exchange.body);
    case Answer::Status: {
        if (exchange.body_failed)
            return failed(call.body_prefix, "request or response body error");
        auto status = read_status(exchange.body);
        if (!status)
            return failed(call.body_prefix, "error decoding response body");
        return framework::keep_key_order(framework::OrderedJson::parse(write_status(*status)));
    }
    }
    return Json(nullptr);
}

framework::Result<Json> Bridge::platform_call(const char *action, const std::string &platform, std::string prefix,
                                              std::string body_prefix, Answer answer) const
{
    // Only the six platforms the server knows; any other text never reaches a URL.
    if (!is_known_platform(platform))
        return Error{ErrorCode::InvalidArgument, prefix + ": Unknown platform: " + platform};
    return run({"POST", "/im/gateway/" + platform + "/" + action, std::move(prefix), std::move(body_prefix), answer,
                std::nullopt});
}

framework::Result<Json> Bridge::get_status() const
{
    return run({"GET", "/im/status", "Failed to get IM status", "Failed to parse IM status", Answer::Status,
                std::nullopt});
}

framework::Result<Json> Bridge::get_config() const
{
    return run({"GET", "/im/config", "Failed to get IM config", "Failed to read IM config", Answer::Text, std::nullopt});
}

framework::Result<Json> Bridge::set_config(const std::string &config) const
{
    return run({"PUT", "/im/config", "Failed to set IM config", "", Answer::Nothing, config});
}

framework::Result<Json> Bridge::start_gateway(const std::string &platform) const
{
    return platform_call("start", platform, "Failed to start IM gateway", "", Answer::Nothing);
}

framework::Result<Json> Bridge::stop_gateway(const std::string &platform) const
{
    return platform_call("stop", platform, "Failed to stop IM gateway", "", Answer::Nothing);
}

framework::Result<Json> Bridge::stop_all_gateways() const
{
    return run({"POST", "/im/gateway/stop-all", "Failed to stop all IM gateways", "", Answer::Nothing, std::nullopt});
}

framework::Result<Json> Bridge::unbind_gateway(const std::string &platform) const
{
    return platform_call("unbind", platform, "Failed to unbind IM gateway", "", Answer::Nothing);
}

framework::Result<Json> Bridge::test_gateway(const std::string &platform) const
{
    return platform_call("test", platform, "Failed to test IM gateway", "Failed to read test result", Answer::Text);
}

framework::Result<Json> Bridge::get_weixin_login_status() const
{
    return run({"GET", "/im/gateway/weixin/login-status", "Failed to get Weixin login status",
                "Failed to read Weixin login status", Answer::Text, std::nullopt});
}

}  // namespace velmor::im
