#pragma once

#include "framework/result.hpp"

#include <string>
#include <utility>

namespace fernwick {

// An error as the HTTP edge reports it: a status, a machine name and the text a person reads.
struct ApiError {
    unsigned status{400};
    std::string name;
    std::string message;
};

// The shell's expected-style type, with the engine's error.
template <typename T>
using Result = framework::Expected<T, ApiError>;

struct Ok {};

inline ApiError bad_request(std::string message)
{
    return {400, "BadRequestError", std::move(message)};
}
inline ApiError not_found(std::string name, std::string message)
{
    return {404, std::move(name), std::move(message)};
}

}  // namespace fernwick
