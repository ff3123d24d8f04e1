#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::supervisor {

// Basic-auth user and password for an engine the shell started itself.
struct EngineCredentials {
    std::string username;
    std::string password;
};

// True when GET "<origin>/global/health" answers 200-299 within 3 seconds. Loopback URLs are
// asked without any proxy; credentials, when given, go in an Authorization header.
bool check_server_health(std::string_view url, const std::optional<EngineCredentials> &credentials);

// An elapsed time the way people read it: "1.52s", "850.3ms", "12µs".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace velmor::supervisor
