#include "engine/chat_client.hpp"

#include "engine/env_number.hpp"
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
    std::string unreadable;  // the first chunk whose fields had types no chunk has; the read stops there
    std::string event;       // the name of the event whose lines are being read ("error" for a failure)
    bool data_seen{false};   // a data line came: the answer is a stream
    bool replied{false};     // a chunk carried text, reasoning or a tool call
    std::string body;        // the start of a successful answer, kept until it shows itself a stream
    std::chrono::seconds stall{120};
    std::chrono::steady_clock::time_point last_byte{std::chrono::steady_clock::now()};
    curl_off_t down{0};
    curl_off_t up{0};
    bool stalled{false};  // no byte went either way for the stall limit
};

constexpr std::size_t kept_body_limit = 64 * 1024;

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

// The provider's own words in an error value: the text itself, an object's "message", or those of the
// "error" it wraps; empty when it has none.
std::string own_words(const nlohmann::json &error)
{
    if (error.is_string())
        return error;
    if (!error.is_object())
        return {};
    if (error.contains("error") && !error["error"].is_null())
        if (auto words = own_words(error["error"]); !words.empty())
            return words;
    if (error.contains("message") && error["message"].is_string())
        return error["message"];
    return {};
}

// What a failure the provider reported carries: its own words, else the value as it came.
std::string error_text(const nlohmann::json &error)
{
    auto words = own_words(error);
    return words.empty() ? error.dump() : words;
}

// How long a call may receive nothing before it counts as stalled.
long stall_seconds()
{
    return positive_env_number("FERNWICK_PROVIDER_STALL_SECONDS", 120);
}

std::string duration_words(long seconds)
{
    if (seconds % 60 == 0)
        return seconds == 60 ? "1 minute" : std::to_string(seconds / 60) + " minutes";
    return seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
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
    // An error event's data is the provider's account of the failure, JSON or plain text.
    if (state.event == "error") {
        const auto words = own_words(chunk);
        state.error_body = !words.empty() ? words : chunk.is_discarded() ? data : chunk.dump();
        return true;
    }
    if (!chunk.is_object()) {
        state.malformed = data;
        return false;
    }
    if (chunk.contains("error") && !chunk["error"].is_null()) {
        state.error_body = error_text(chunk["error"]);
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
            state.replied = true;
            if (state.callbacks->on_reasoning)
                state.callbacks->on_reasoning(delta[field].get<std::string>());
            break;
        }
    }
    if (delta.contains("content") && delta["content"].is_string() && !delta["content"].get<std::string>().empty()) {
        state.replied = true;
        if (state.callbacks->on_text)
            state.callbacks->on_text(delta["content"].get<std::string>());
    }
    if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
        for (const auto &call : delta["tool_calls"]) {
            state.replied = true;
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
    if (!state.data_seen && state.body.size() < kept_body_limit)
        state.body.append(data, std::min(bytes, kept_body_limit - state.body.size()));
    std::size_t start = 0;
    while (true) {
        const auto end = state.pending.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = state.pending.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            state.event.clear();  // a blank line ends an event
        } else if (line.rfind("event:", 0) == 0) {
            state.event = text::trim(line.substr(6));
        } else if (line.rfind("data:", 0) == 0) {
            auto payload = line.substr(5);
            if (!payload.empty() && payload.front() == ' ')
                payload.erase(0, 1);
            state.data_seen = true;
            // An exception must not cross libcurl's C frames; such a chunk ends the transfer too.
            try {
                if (!handle_data(state, payload))
                    return 0;  // ends the transfer
            } catch (const nlohmann::json::exception &) {
                state.unreadable = payload;
                return 0;
            }
        }
    }
    state.pending.erase(0, start);
    return bytes;
}

// Ends the transfer on a Stop, and when no byte went either way for the stall limit.
int on_progress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto &state = *static_cast<StreamState *>(user);
    if (state.abort->load())
        return 1;
    if (state.callbacks->on_quiet)
        state.callbacks->on_quiet();
    const auto now = std::chrono::steady_clock::now();
    if (down != state.down || up != state.up) {
        state.down = down;
        state.up = up;
        state.last_byte = now;
    } else if (now - state.last_byte >= state.stall) {
        state.stalled = true;
        return 1;
    }
    return 0;
}

// The provider's own explanation of a refusal to `url`: the message of its JSON error body; else
// the status and the address (a wrong base URL is the usual cause), with the body when it is short
// plain text rather than a web page.
std::string provider_message(long status, const std::string &body, const std::string &url)
{
    if (const auto parsed = nlohmann::json::parse(body, nullptr, false); parsed.is_object())
        if (auto words = own_words(parsed); !words.empty())
            return words;
    std::string message = "The provider answered HTTP " + std::to_string(status) + " at " + url;
    const auto plain = text::trim(body);
    if (!plain.empty() && plain.front() != '<') {
        std::string carry;
        message += ": " + shortened(utf8::take_valid(carry, plain.data(), plain.size()), 500);
    }
    return message;
}

// A successful answer without a single data line: the provider did not stream. Says what it sent
// instead: its error, a whole reply, a web page or another kind of body.
std::string not_a_stream(const std::string &body, const char *content_type, const std::string &url)
{
    std::string type = content_type ? content_type : "";
    type = text::trim(type.substr(0, type.find(';')));
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        if (parsed.contains("error") && !parsed["error"].is_null())
            return error_text(parsed["error"]);
        if (parsed.contains("choices"))
            return "The provider answered with one whole reply instead of a stream; it must support streamed "
                   "answers (\"stream\": true)";
    }
    const auto plain = text::trim(body);
    if (plain.empty() || type == "text/event-stream")
        return "The provider's stream ended without an answer";
    if (type.find("html") != std::string::npos || plain.front() == '<')
        return "The provider answered with a web page" + (type.empty() ? std::string{} : " (" + type + ")") +
               " instead of a stream at " + url;
    std::string carry;
    return "The provider answered with " + (type.empty() ? std::string{"a body of no stated type"} : type) +
           " instead of a stream at " + url + ": " +
           shortened(utf8::take_valid(carry, plain.data(), plain.size()), 300);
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
    // A provider that sends nothing for the stall limit has stopped answering (on_progress).
    const long stall = stall_seconds();
    state.stall = std::chrono::seconds{stall};
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "fernwick/" FERNWICK_VERSION);
    if (loopback(url))
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    const auto code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &state.status);
    state.retry_after_ms = asked_retry_delay_ms(curl);
    const bool stalled = state.stalled && !abort.load();
    if (failure) {
        failure->retry_after_ms = state.retry_after_ms;
        failure->received = state.received;
        failure->answered = code == CURLE_OK && state.status >= 200 && state.status < 300;
        failure->stalled = stalled;
    }

    if (abort.load())
        return ApiError{499, "MessageAbortedError", "Aborted"};
    if (!state.malformed.empty()) {
        std::string carry;
        const auto line = utf8::take_valid(carry, state.malformed.data(), state.malformed.size());
        return ApiError{502, "APIError",
                        "The provider's stream has a line that is not JSON: " + without_key(shortened(line, 200), key)};
    }
    if (!state.unreadable.empty()) {
        std::string carry;
        const auto line = utf8::take_valid(carry, state.unreadable.data(), state.unreadable.size());
        return ApiError{502, "APIError",
                        "The provider's stream has a chunk that cannot be read: " +
                            without_key(shortened(line, 200), key)};
    }
    if (code != CURLE_OK) {
        if (stalled)
            return ApiError{504, "APIError",
                            "The provider stopped answering: nothing came for " + duration_words(stall)};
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
    if (!state.data_seen) {
        char *type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        return ApiError{502, "APIError", without_key(not_a_stream(state.body, type, without_credentials(url)), key)};
    }
    if (!state.done && state.outcome.finish_reason.empty())
        return ApiError{502, "APIError",
                        state.replied ? "The provider's stream ended before the reply was finished"
                                      : "The provider's stream ended without an answer"};
    if (!state.replied && state.outcome.finish_reason.empty())
        return ApiError{502, "APIError", "The provider's stream ended without an answer"};
    return state.outcome;
}

}  // namespace fernwick
