#pragma once

#include "engine/chat_client.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace fernwick::model_call {

// A retry that is about to happen: the attempt about to be made (2 for the first retry), the
// provider's message and when the next attempt starts (milliseconds since the epoch).
struct RetryNotice {
    int attempt{0};
    std::string message;
    long long next{0};
};

struct RetryPolicy {
    int max_attempts{8};       // the first call included
    long base_delay_ms{2000};  // doubled after each attempt
    long max_delay_ms{30000};  // cap of the doubled wait (a provider's retry-after may be longer)
};

// Rate limits (429), overloads (529) and server failures (5xx) are tried again, and so are calls
// that never reached the provider, as long as nothing of the answer has streamed in. A call the
// provider accepted (2xx) or left unanswered for the stall limit is not.
bool retryable(const ApiError &error, const ChatFailure &failure);
// The wait before `attempt` (2 for the first retry): the provider's retry-after when it gave one,
// else the doubled back-off.
long retry_delay_ms(int attempt, const ChatFailure &failure, const RetryPolicy &policy = {});
// The provider says the request does not fit the model's context window.
bool context_overflow(const ApiError &error);

// One model call with retries; `on_retry` runs before each wait, `on_resume` after it.
Result<ChatOutcome> call(const ModelEndpoint &endpoint, const nlohmann::json &body, const ChatCallbacks &callbacks,
                         const std::atomic<bool> &abort, const std::function<void(const RetryNotice &)> &on_retry,
                         const std::function<void()> &on_resume, const RetryPolicy &policy = {});

// {input, output, reasoning, cache {read, write}} from a chat-completions usage object; input
// counts the prompt tokens that were neither read from nor written to the cache, output the
// completion tokens that were not reasoning.
nlohmann::json tokens_from_usage(const nlohmann::json &usage);
// US dollars for the tokens at the model's prices (`cost` per million tokens: input, output,
// cache_read, cache_write; reasoning at the output price).
double cost_of(const nlohmann::json &tokens, const nlohmann::json &model);

// The model variant as the provider's reasoning effort: the variant's own `reasoningEffort`
// (or `reasoning_effort`) when the model's `variants` entry names one, else the variant's name.
void apply_variant(nlohmann::json &body, const nlohmann::json &model, const std::optional<std::string> &variant);

}  // namespace fernwick::model_call
