/*
 * Calls a model with retries and works out what an answer used and cost. call() streams one
 * attempt at a time; after a failure retryable() decides whether another is worthwhile and
 * retry_delay_ms() how long to wait, with the abort flag watched in between. tokens_from_usage()
 * sorts the provider's usage figures into separate counts, which cost_of() multiplies by the
 * model's prices. apply_variant() sets the reasoning effort in a request body.
 */
#include "engine/model_call.hpp"

#include "engine/clock.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

namespace fernwick::model_call {
namespace {

std::string lower(std::string text)
{
    // tolower() is undefined for negative values, which a plain char may hold for bytes outside
    // ASCII, hence the cast.
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads a count leniently: a missing key, a value of another type or a parent that is no object
// gives 0. A fraction is cut off, so 12.9 reads as 12.
long long number(const nlohmann::json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_number())
        return 0;
    return object[key].get<long long>();
}

double price(const nlohmann::json &cost, const char *key)
{
    if (!cost.is_object() || !cost.contains(key) || !cost[key].is_number())
        return 0;
    return cost[key].get<double>();
}

// A refused key is the user's to replace, so the message names the provider it belongs to.
Result<ChatOutcome> naming_refused_key(const ModelEndpoint &endpoint, Result<ChatOutcome> result)
{
    // Successes and other errors pass through unchanged.
    if (result || result.error().status != 401)
        return result;
    const auto name = endpoint.provider_name.empty() ? endpoint.provider_id : endpoint.provider_name;
    return ApiError{401, "ProviderAuthError", name + " refused the API key: " + result.error().message};
}

}  // namespace

bool retryable(const ApiError &error, const ChatFailure &failure)
{
    // An answer that began, or one the provider gave in full, would come the same again; a provider
    // that went silent for the stall limit is not waited for a second time.
    if (failure.received || failure.answered || failure.stalled || error.name == "MessageAbortedError")
        return false;
    // The same body would be too long again.
    if (context_overflow(error))
        return false;
    const auto status = error.status;
    // Rate limits, time-outs and server errors may pass, so 429, 408 and 503 are tried again; 400,
    // 401 and 501 are not.
    return status == 429 || status == 529 || status == 408 || (status >= 500 && status < 600 && status != 501);
}

long retry_delay_ms(int attempt, const ChatFailure &failure, const RetryPolicy &policy)
{
    // A negative value means the provider named no delay. One it did name is used as it is, even 0
    // or more than the policy's maximum.
    if (failure.retry_after_ms >= 0)
        return failure.retry_after_ms;
    long delay = policy.base_delay_ms;
    // `attempt` is the one about to start, and the first retry is number 2. With a base of 1000
    // and a maximum of 5000, attempts 2 to 5 wait 1000, 2000, 4000 and 5000 ms; the last doubles
    // to 8000 and is cut below.
    for (int i = 2; i < attempt && delay < policy.max_delay_ms; ++i)
        delay *= 2;
    return std::min(delay, policy.max_delay_ms);
}

bool context_overflow(const ApiError &error)
{
    const auto text = lower(error.message);
    for (const char *needle : {"context length", "context_length", "context window", "maximum context",
                               "prompt is too long", "too many tokens", "input is too long", "reduce the length"})
        if (text.find(needle) != std::string::npos)
            return true;
    // A 413 may concern the size of the request in bytes, so it counts only if the message speaks
    // of tokens.
    return error.status == 413 && text.find("token") != std::string::npos;
}

Result<ChatOutcome> call(const ModelEndpoint &endpoint, const nlohmann::json &body, const ChatCallbacks &callbacks,
                         const std::atomic<bool> &abort, const std::function<void(const RetryNotice &)> &on_retry,
                         const std::function<void()> &on_resume, const RetryPolicy &policy)
{
    for (int attempt = 1;; ++attempt) {
        // Fresh for each attempt, so marks left by an earlier failure do not sway the decision on
        // this one.
        ChatFailure failure;
        auto result = stream_chat(endpoint, body, callbacks, abort, &failure);
        // With max_attempts at 3 there are at most three requests and two waits; the last error is
        // returned. Since retryable() refuses once part of an answer was received, the callbacks
        // do not get the same text twice.
        if (result || attempt >= policy.max_attempts || !retryable(result.error(), failure))
            return naming_refused_key(endpoint, std::move(result));
        const long delay = retry_delay_ms(attempt + 1, failure, policy);
        // The notice carries wall-clock time for display, while the wait below runs on the steady
        // clock, which changes to the system time do not move.
        const auto next = clock::now_ms() + delay;
        if (on_retry)
            on_retry({attempt + 1, result.error().message, static_cast<long long>(next)});
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        while (std::chrono::steady_clock::now() < until) {
            if (abort.load())
                return ApiError{499, "MessageAbortedError", "Aborted"};
            // Slices of at most 50 ms let an abort end a long wait early; the last slice is
            // shortened to end on time.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
        }
        if (on_resume)
            on_resume();
    }
}

nlohmann::json tokens_from_usage(const nlohmann::json &usage)
{
    nlohmann::json tokens = {{"input", 0}, {"output", 0}, {"reasoning", 0}, {"cache", {{"read", 0}, {"write", 0}}}};
    if (!usage.is_object())
        return tokens;
    const auto prompt = number(usage, "prompt_tokens");
    const auto completion = number(usage, "completion_tokens");
    // The details may be absent or null; number() answers 0 for both.
    const auto prompt_details = usage.value("prompt_tokens_details", nlohmann::json::object());
    const auto completion_details = usage.value("completion_tokens_details", nlohmann::json::object());
    long long cache_read = number(prompt_details, "cached_tokens");
    // Providers report this under different names, so a zero in the details falls back to the
    // top-level field. The two counts below do the same.
    if (cache_read == 0)
        cache_read = number(usage, "cache_read_input_tokens");
    long long cache_write = number(prompt_details, "cache_write_tokens");
    if (cache_write == 0)
        cache_write = number(usage, "cache_creation_input_tokens");
    long long reasoning = number(completion_details, "reasoning_tokens");
    if (reasoning == 0)
        reasoning = number(usage, "reasoning_tokens");
    // The prompt count includes cached tokens and the completion count includes reasoning, so they
    // are taken out to count no token twice. A prompt of 1000 with 600 read from and 100 written
    // to the cache leaves an input of 300; a completion of 300 with 200 for reasoning leaves an
    // output of 100. Inconsistent figures stop at 0.
    tokens["input"] = std::max<long long>(0, prompt - cache_read - cache_write);
    tokens["output"] = std::max<long long>(0, completion - reasoning);
    tokens["reasoning"] = reasoning;
    tokens["cache"] = {{"read", cache_read}, {"write", cache_write}};
    return tokens;
}

double cost_of(const nlohmann::json &tokens, const nlohmann::json &model)
{
    const auto cost = model.is_object() ? model.value("cost", nlohmann::json::object()) : nlohmann::json::object();
    // `tokens` must be an object, as tokens_from_usage() returns; value() throws on anything else.
    const auto cache = tokens.value("cache", nlohmann::json::object());
    const double output_price = price(cost, "output");
    const double total = static_cast<double>(number(tokens, "input")) * price(cost, "input") +
                         static_cast<double>(number(tokens, "output") + number(tokens, "reasoning")) * output_price +
                         static_cast<double>(number(cache, "read")) * price(cost, "cache_read") +
                         static_cast<double>(number(cache, "write")) * price(cost, "cache_write");
    // Prices are per million tokens, and reasoning is charged as output. Input 300 at 3, output
    // and reasoning 300 at 15, cache read 600 at 0.3 and write 100 at 3.75 add up to 5955, a cost
    // of 0.005955. A missing price counts as 0.
    return total / 1'000'000.0;
}

void apply_variant(nlohmann::json &body, const nlohmann::json &model, const std::optional<std::string> &variant)
{
    if (!variant || variant->empty())
        return;
    // The variant's own name is the effort unless the model's entry for it gives one: "high"
    // without an entry is sent as "high". If an entry has both spellings, "reasoning_effort" wins,
    // being read last.
    std::string effort = *variant;
    const auto variants =
        model.is_object() ? model.value("variants", nlohmann::json::object()) : nlohmann::json::object();
    if (variants.is_object() && variants.contains(*variant) && variants[*variant].is_object()) {
        const auto &entry = variants[*variant];
        for (const char *key : {"reasoningEffort", "reasoning_effort"})
            if (entry.contains(key) && entry[key].is_string())
                effort = entry[key].get<std::string>();
    }
    body["reasoning_effort"] = effort;
}

}  // namespace fernwick::model_call
