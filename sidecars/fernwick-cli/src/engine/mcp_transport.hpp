#pragma once

// What the MCP transports share: the protocol's limits and how a failed exchange reads.
#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace fernwick::mcp::detail {

inline constexpr const char *protocol_version = "2025-03-26";
inline constexpr auto default_timeout = std::chrono::milliseconds(10'000);
inline constexpr std::size_t max_line = 16 * 1024 * 1024;

inline ApiError transport_error(std::string message)
{
    return {502, "McpError", std::move(message)};
}

inline std::string rpc_error_text(const nlohmann::json &error)
{
    if (!error.is_object())
        return "The MCP server answered with an error";
    std::string text = error.value("message", std::string{"The MCP server answered with an error"});
    if (error.contains("code") && error["code"].is_number_integer())
        text += " (" + std::to_string(error["code"].get<long long>()) + ")";
    return text;
}

// Answers waited for by id; the reader (stdio) or the request itself (HTTP) fulfils them.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<nlohmann::json>> answer;
};

}  // namespace fernwick::mcp::detail
