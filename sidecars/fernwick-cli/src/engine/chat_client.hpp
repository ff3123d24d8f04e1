#pragma once

#include "engine/providers.hpp"
#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace fernwick {

struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text as streamed
};

struct ChatOutcome {
    std::string finish_reason;
    std::vector<ToolCall> tool_calls;
    nlohmann::json usage;
};

struct ChatCallbacks {
    std::function<void(const std::string &)> on_text;
    std::function<void(const std::string &)> on_reasoning;
    // Called when a tool call's name is first known and as its arguments grow.
    std::function<void(std::size_t index, const ToolCall &call)> on_tool_call;
    // Called now and then while the answer streams, also while no byte comes: text a part gained
    // and did not pass on yet goes out without waiting for the provider's next piece.
    std::function<void()> on_quiet;
};

// What a failed call tells about trying again.
struct ChatFailure {
    long retry_after_ms{-1};  // from the "retry-after-ms" or "retry-after" header; -1 when absent
    bool received{false};     // some of the answer had already streamed in
    bool answered{false};     // the provider's whole answer came (2xx): another try would be answered alike
    bool stalled{false};      // the provider sent nothing for the stall limit
};

// One streamed chat-completions call. A provider error, a time-out or a dropped stream is an
// ApiError carrying the provider's own message; an abort is {499, "MessageAbortedError"}. A call
// that receives nothing for the stall limit (two minutes, FERNWICK_PROVIDER_STALL_SECONDS) ends.
Result<ChatOutcome> stream_chat(const ModelEndpoint &endpoint, const nlohmann::json &body,
                                const ChatCallbacks &callbacks, const std::atomic<bool> &abort,
                                ChatFailure *failure = nullptr);

}  // namespace fernwick
