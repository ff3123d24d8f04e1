#include "engine/chat_client.hpp"

#include "framework/curl.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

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
};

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

void handle_data(StreamState &state, const std::string &data)
{
    if (data == "[DONE]") {
        state.done = true;
        return;
    }
    auto chunk = nlohmann::json::parse(data, nullptr, false);
    if (!chunk.is_object())
        return;
    if (chunk.contains("error")) {
        const auto &error = chunk["error"];
        state.error_body = error.is_object() ? error.value("message", error.dump()) : error.dump();
        return;
    }
    if (chunk.contains("usage") && chunk["usage"].is_object())
        state.outcome.usage = chunk["usage"];
    if (!chunk.contains("choices") || !chunk["choices"].is_array() || chunk["choices"].empty())
        return;
    const auto &choice = chunk["choices"][0];
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
        state.outcome.finish_reason = choice["finish_reason"];
    if (!choice.contains("delta") || !choice["delta"].is_object())
        return;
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
            handle_data(state, payload);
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

std::string provider_message(const std::string &body)
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        if (parsed.contains("error")) {
            const auto &error = parsed["error"];
            if (error.is_object() && error.contains("message") && error["message"].is_string())
                return error["message"];
            if (error.is_string())
                return error;
        }
        if (parsed.contains("message") && parsed["message"].is_string())
            return parsed["message"];
    }
    if (body.size() > 500)
        return body.substr(0, 500);
    return body;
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
    framework::curl::HeaderList headers;
    framework::curl::append(headers, "Content-Type: application/json");
    framework::curl::append(headers, "Accept: text/event-stream");
    // A body over 1 MB would otherwise go out only after a "100 Continue" that many servers never
    // send, a second's wait on every call of a long conversation.
    framework::curl::append(headers, "Expect:");
    std::string authorization;
    if (!endpoint.api_key.empty()) {
        authorization = "Authorization: Bearer " + endpoint.api_key;
        framework::curl::append(headers, authorization.c_str());
    }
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
    if (code != CURLE_OK) {
        if (code == CURLE_OPERATION_TIMEDOUT)
            return ApiError{504, "APIError",
                            "The provider stopped answering: " + std::string{curl_easy_strerror(code)}};
        return ApiError{502, "APIError", "Could not reach the provider at " + url + ": " + curl_easy_strerror(code)};
    }
    if (state.status < 200 || state.status >= 300) {
        auto message = provider_message(state.error_body);
        if (message.empty())
            message = "HTTP " + std::to_string(state.status);
        return ApiError{static_cast<unsigned>(state.status), "APIError", message};
    }
    if (!state.error_body.empty())
        return ApiError{502, "APIError", state.error_body};
    if (!state.done && state.outcome.finish_reason.empty())
        return ApiError{502, "APIError", "The provider's stream ended early"};
    return state.outcome;
}

}  // namespace fernwick
