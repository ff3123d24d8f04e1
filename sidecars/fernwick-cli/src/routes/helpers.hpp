#pragma once

#include "routes/router.hpp"

#include <optional>
#include <string>

namespace fernwick::routes {

// A query flag: "true"/"1" or "false"/"0"; anything else is an error naming the field.
Result<std::optional<bool>> query_flag(const Request &request, const std::string &name);
Result<std::optional<std::size_t>> query_count(const Request &request, const std::string &name, std::size_t max);
Result<std::optional<double>> query_number(const Request &request, const std::string &name);

template <typename T>
Response json_or_error(const Result<T> &result)
{
    if (!result)
        return error(result.error());
    return json(*result);
}

// An answer of the turn runner: `start` queues the work with a Done that replies; a queueing
// error replies at once.
template <typename Start>
Response turn_reply(Start start)
{
    return deferred([start = std::move(start)](Reply reply) mutable {
        auto queued = start([reply](Result<nlohmann::json> result) { reply(json_or_error(result)); });
        if (!queued)
            reply(error(queued.error()));
    });
}

inline Response ok_or_error(const Result<Ok> &result)
{
    if (!result)
        return error(result.error());
    return json(true);
}

}  // namespace fernwick::routes
