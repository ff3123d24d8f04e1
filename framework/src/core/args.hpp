#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"

namespace framework::core {

// Reads argument `key` of a call as T, or gives the invalid-args error for `command`.
template <typename T>
Result<T> required_arg(const Invocation &invocation, const char *key, std::string_view command)
{
    auto found = invocation.args.find(key);
    if (found == invocation.args.end() || found->is_null())
        return Error{ErrorCode::InvalidArgument,
                     invalid_args_text(key, command, "command " + std::string{command} + " missing required key " + key)};
    try {
        return found->template get<T>();
    } catch (const Json::exception &error) {
        std::string_view reason = error.what();
        if (auto end = reason.find("] "); end != std::string_view::npos)
            reason.remove_prefix(end + 2);
        return Error{ErrorCode::InvalidArgument, invalid_args_text(key, command, reason)};
    }
}

// Like required_arg, but an absent or null argument gives nothing.
template <typename T>
Result<std::optional<T>> optional_arg(const Invocation &invocation, const char *key, std::string_view command)
{
    auto found = invocation.args.find(key);
    if (found == invocation.args.end() || found->is_null())
        return std::optional<T>{};
    auto value = required_arg<T>(invocation, key, command);
    if (!value)
        return std::move(value).error();
    return std::optional<T>{std::move(*value)};
}

}  // namespace framework::core
