#pragma once

#include <optional>
#include <string>

#include "framework/result.hpp"

namespace framework {
class App;
}

// The user's chosen default agent server, kept in the settings store "velmor.settings.dat".
namespace velmor::supervisor {

inline constexpr std::string_view settings_store_name = "velmor.settings.dat";
inline constexpr std::string_view default_server_url_key = "defaultServerUrl";

// The stored text, or nothing when the key is missing or holds another JSON type.
framework::Result<std::optional<std::string>> get_default_server_url(framework::App &app);

// Stores `url` as given, or removes the key for nothing, and saves the store.
framework::Result<void> set_default_server_url(framework::App &app, const std::optional<std::string> &url);

}  // namespace velmor::supervisor
