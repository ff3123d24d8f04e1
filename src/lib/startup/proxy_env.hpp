#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::startup {

// The proxy exemption list with the loopback hosts added when missing: pieces trimmed of white
// space, empty pieces dropped, "127.0.0.1", "localhost" and "::1" appended in that order when no
// piece equals them (ASCII case ignored). A value that is not UTF-8 counts as unset.
std::string with_loopback_exemptions(std::optional<std::string_view> value);

// Rewrites the environment variable `name` (NO_PROXY or no_proxy) so loopback bypasses any proxy.
// Call before other threads exist.
void ensure_loopback_no_proxy(const char *name);

}  // namespace velmor::startup
