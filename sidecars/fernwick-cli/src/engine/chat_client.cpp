#include "engine/chat_client.hpp"

#include "engine/text.hpp"
#include "engine/utf8.hpp"
#include "framework/curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

namespace fernwick {
namespace {

struct StreamState {
    const ChatCallbacks *callbacks;
    const std::atomic<bool> *abort;
    std::string pending;
    std::string error_body;
    long status{0};
    bool done{false};
    ChatOutcome outcome;
    CURL *curl;
    long retry_after_ms{-1};
    bool received{false};
    std::string malformed;  // the first data line that was not a JSON object; the read stops there
};

// At most `limit` bytes of `text`, cut where a character begins, with "…" when cut.
std::string shortened(const std::string &text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "…";
}

// How long the provider asks to wait before the next try: its retry-after-ms header, else
// retry-after in seconds or as a date; -1 when it asks nothing.
long asked_retry_delay_ms(CURL *curl)
{
    char *end = nullptr;
    if (const auto value = framework::curl::response_header(curl, "retry-after-ms")) {
        const double ms = std::strtod(value->c_str(), &end);
        if (end != value->c_str() && ms >= 0)
            return static_cast<long>(ms);
    }
    if (const auto value = framework::curl::response_header(curl, "retry-after")) {
        const double seconds = std::strtod(value->c_str(), &end);
        if (end != value->c_str() && *end == '\0' && seconds >= 0)
            return static_cast<long>(seconds * 1000);
        const time_t when = curl_getdate(value->c_str(), nullptr);
        if (when > 0)
            return std::max<long>(0, static_cast<long>((when - std::time(nullptr)) * 1000));
    }
    return -1;
}

// False when `data` is not a chunk at all: what it carried cannot be known, so the answer cannot be
// trusted to be whole.
bool handle_data(StreamState &state, const std::string &data)
{
    if (data == "[DONE]") {
        state.done = true;
        return true;
    }
    if (data.empty())
        return true;
    auto chunk = nlohmann::json::parse(data, nullptr, false);
    if (!chunk.is_object()) {
        state.malformed = data;
        return false;
    }
    if (chunk.contains("error")) {
        const auto &error = chunk["error"];
        state.error_body = error.is_object() ? error.value("message", error.dump()) : error.dump();
        return true;
    }
    if (chunk.contains("usage") && chunk["usage"].is_object())
        state.outcome.usage = chunk["usage"];
    if (!chunk.contains("choices") || !chunk["choices"].is_array() || chunk["choices"].empty())
        return true;
    const auto &choice = chunk["choices"][0];
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
        state.outcome.finish_reason = choice["finish_reason"];
    if (!choice.contains("delta") || !choice["delta"].is_object())
        return true;
    const auto &delta = choice["delta"];
    for (const char *field : {"reasoning_content", "reasoning"}) {
        if (delta.contains(field) && delta[field].is_string() && !delta[field].get<std::string>().empty()) {
            if (state.callbacks->on_reasoning)
                state.callbacks->on_reasoning(delta[field].get<std::string>());
            break;
        }
    }
    if (delta.contains("content") && delta["content"].is_string() && !delta["content"].get<std::string>().empty())
        if (state.callbacks->on_text)
            state.callbacks->on_text(delta["content"].get<std::string>());
    if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
        for (const auto &call : delta["tool_calls"]) {
            const std::size_t index = call.value("index", state.outcome.tool_calls.size());
            if (state.outcome.tool_calls.size() <= index)
                state.outcome.tool_calls.resize(index + 1);
            auto &target = state.outcome.tool_calls[index];
            if (call.contains("id") && call["id"].is_string())
                target.id = call["id"];
            if (call.contains("function") && call["function"].is_object()) {
                const auto &function = call["function"];
                if (function.contains("name") && function["name"].is_string())
                    target.name += function["name"].get<std::string>();
                if (function.contains("arguments") && function["arguments"].is_string())
                    target.arguments += function["arguments"].get<std::string>();
            }
            if (state.callbacks->on_tool_call && !target.name.empty())
                state.callbacks->on_tool_call(index, target);
        }
    }
    return true;
}

std::size_t on_write(char *data, std::size_t size, std::size_t count, void *user)
{
    auto &state = *static_cast<StreamState *>(user);
    const auto bytes = size * count;
    if (state.status == 0)
        curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &state.status);
    if (state.status < 200 || state.status >= 300) {
        if (state.error_body.size() < 64 * 1024)
            state.error_body.append(data, bytes);
        return bytes;
    }
    state.pending.append(data, bytes);
    state.received = true;
    std::size_t start = 0;
    while (true) {
        const auto end = state.pending.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = state.pending.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("data:", 0) == 0) {
            auto payload = line.substr(5);
            if (!payload.empty() && payload.front() == ' ')
                payload.erase(0, 1);
            if (!handle_data(state, payload))
                return 0;  // ends the transfer
        }
    }
    state.pending.erase(0, start);
    return bytes;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto &state = *static_cast<StreamState *>(user);
    return state.abort->load() ? 1 : 0;
}

// The provider's own explanation of a refusal to `url`: the message of its JSON error body; else
// the status and the address (a wrong base URL is the usual cause), with the body when it is short
// plain text rather than a web page.
std::string provider_message(long status, const std::string &body, const std::string &url)
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        if (parsed.contains("error")) {
            const auto &error = parsed["error"];
            if (error.is_object() && error.contains("message") && error["message"].is_string() &&
                !error["message"].get<std::string>().empty())
                return error["message"];
            if (error.is_string() && !error.get<std::string>().empty())
                return error;
        }
        if (parsed.contains("message") && parsed["message"].is_string() && !parsed["message"].get<std::string>().empty())
            return parsed["message"];
    }
    std::string message = "The provider answered HTTP " + std::to_string(status) + " at " + url;
    const auto plain = text::trim(body);
    if (!plain.empty() && plain.front() != '<') {
        std::string carry;
        message += ": " + shortened(utf8::take_valid(carry, plain.data(), plain.size()), 500);
    }
    return message;
}

// A provider may quote the key it refused; its text goes into the conversation and its store, so
// the key is blotted out. Keys too short to be secrets are left, rather than blot common words.
std::string without_key(std::string text, const std::string &key)
{
    if (key.size() < 8)
        return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), "[redacted]");
    return text;
}

// A base URL may carry a user and a password before its host. They are credentials, so the address
// a message shows leaves them out.
std::string without_credentials(const std::string &url)
{
    const auto scheme = url.find("://");
    const auto host = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = std::min(url.find_first_of("/?#", host), url.size());
    if (end <= host)
        return url;
    const auto at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < host)
        return url;
    return url.substr(0, host) + url.substr(at + 1);
}

bool loopback(const std::string &url)
{
    return url.rfind("http://127.0.0.1", 0) == 0 || url.rfind("http://localhost", 0) == 0 ||
           url.rfind("http://[::1]", 0) == 0;
}

}  // namespace

Result<ChatOutcome> stream_chat(const ModelEndpoint &endpoint, const nlohmann::json &body,
                                const ChatCallbacks &callbacks, const std::atomic<bool> &abort, ChatFailure *failure)
{
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;

    framework::curl::Easy handle{curl_easy_init()};
    if (!handle)
        return ApiError{500, "APIError", "Could not start an HTTP request"};
    CURL *curl = handle.get();
    StreamState state{&callbacks, &abort, {}, {}, 0, false, {}, curl};
    const std::string url = endpoint.base_url + "/chat/completions";
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A pasted key brings blanks and line breaks along; they are never part of a key.
    const auto key = text::trim(endpoint.api_key);
    // The provider's own headers come last and replace ours of the same name (an Authorization of
    // its own instead of the bearer key). A name or value with a line break would start a header
    // of its own, so such a header is not sent.
    std::vector<std::pair<std::string, std::string>> fields = {{"Content-Type", "application/json"},
                                                               {"Accept", "text/event-stream"}};
    if (!key.empty())
        fields.emplace_back("Authorization", "Bearer " + key);
    const auto same_name = [](const std::string &a, const std::string &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto &[name, value] : endpoint.headers.items()) {
        if (!value.is_string() || name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.get<std::string>().find_first_of("\r\n") != std::string::npos)
            continue;
        std::erase_if(fields, [&](const auto &field) { return same_name(field.first, name); });
        fields.emplace_back(name, value.get<std::string>());
    }
    framework::curl::HeaderList headers;
    for (const auto &[name, value] : fields)
        framework::curl::append(headers, (name + ": " + value).c_str());
    // A body over 1 MB would otherwise go out only after a "100 Continue" that many servers never
    // send, a second's wait on every call of a long conversation.
    framework::curl::append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stream that sends nothing for two minutes counts as dropped.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "fernwick/" FERNWICK_VERSION);
    if (loopback(url))
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    const auto code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &state.status);
    state.retry_after_ms = asked_retry_delay_ms(curl);
    if (failure) {
        failure->retry_after_ms = state.retry_after_ms;
        failure->received = state.received;
    }

    if (abort.load())
        return ApiError{499, "MessageAbortedError", "Aborted"};
    if (!state.malformed.empty()) {
        std::string carry;
        const auto line = utf8::take_valid(carry, state.malformed.data(), state.malformed.size());
        return ApiError{502, "APIError",
                        "The provider's stream has a line that is not JSON: " + without_key(shortened(line, 200), key)};
    }
    if (code != CURLE_OK) {
        if (code == CURLE_OPERATION_TIMEDOUT)
            return ApiError{504, "APIError",
                            "The provider stopped answering: " + std::string{curl_easy_strerror(code)}};
        if (state.received)
            return ApiError{502, "APIError", "The provider's stream broke off: " + std::string{curl_easy_strerror(code)}};
        // A base URL that cannot be a request's address is not worth trying again.
        if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
            return ApiError{400, "APIError",
                            "The provider's base URL cannot be used: " + without_credentials(url) + ": " +
                                curl_easy_strerror(code)};
        return ApiError{502, "APIError",
                        "Could not reach the provider at " + without_credentials(url) + ": " + curl_easy_strerror(code)};
    }
    if (state.status < 200 || state.status >= 300) {
        return ApiError{static_cast<unsigned>(state.status), "APIError",
                        without_key(provider_message(state.status, state.error_body, without_credentials(url)), key)};
    }
    if (!state.error_body.empty())
        return ApiError{502, "APIError", without_key(state.error_body, key)};
    if (!state.done && state.outcome.finish_reason.empty())
        return ApiError{502, "APIError", "The provider's stream ended early"};
    return state.outcome;
}

}  // namespace fernwick
