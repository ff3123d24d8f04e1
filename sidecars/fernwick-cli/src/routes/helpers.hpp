#pragma once

#include "engine/request_bodies.hpp"
#include "routes/router.hpp"

#include <functional>
#include <optional>
#include <string>

namespace fernwick::routes {

// A query flag: "true"/"1" or "false"/"0"; anything else is an error naming the field.
Result<std::optional<bool>> query_flag(const Request &request, const std::string &name);
Result<std::optional<std::size_t>> query_count(const Request &request, const std::string &name, std::size_t max);
Result<std::optional<double>> query_number(const Request &request, const std::string &name);

// Reads a body as one of the request structs: nothing when it fits, otherwise the library's reason.
using BodyReader = std::function<std::optional<std::string>(const nlohmann::json &body)>;

// The 400 for a body that `read` refuses: it names the field of the wrong type (`time.archived`,
// `answers[0][1]`) and what it must be, in place of the library's own text.
ApiError wrong_field(const nlohmann::json &body, const BodyReader &read);

// A JSON object read into `T` in one step: a field of the wrong type is one 400 a person can read.
template <typename T>
Result<T> read_body(const nlohmann::json &body)
{
    const BodyReader read = [](const nlohmann::json &candidate) -> std::optional<std::string> {
        try {
            (void)candidate.get<T>();
            return std::nullopt;
        } catch (const nlohmann::json::exception &e) {
            return std::string{e.what()};
        }
    };
    try {
        return body.get<T>();
    } catch (const nlohmann::json::exception &) {
        return wrong_field(body, read);
    }
}

// The request body read into `T`: a body that is not a JSON object, or that has a field of the wrong
// type, is one 400 a person can read.
template <typename T>
Result<T> parse_body(const Request &request, bool allow_empty = true)
{
    auto body = body_object(request, allow_empty);
    if (!body)
        return body.error();
    return read_body<T>(*body);
}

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
