#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/plugins/store.hpp"
#include "framework/result.hpp"

// The hosted speech service's key, kept in the shell's settings store. The page may use the key but
// never reads it back for display: it learns only whether the settings hold a key of their own.
namespace velmor::commands::speech_key {

inline constexpr std::string_view store_key = "speechServiceKey";
inline constexpr std::string_view built_in = "sk-velmorspeechdefaultkeyforthehostedtranscriptions";
inline constexpr std::size_t max_length = 512;

namespace messages {
inline constexpr std::string_view malformed = "The speech service key may not contain spaces or control characters.";
inline constexpr std::string_view too_long = "The speech service key is too long.";
}  // namespace messages

// The settings' own key, else the built-in one.
std::string current(const framework::store::Store *settings);

// Whether the settings hold a key of their own.
bool has_own(const framework::store::Store *settings);

// Stores `key` and saves the settings; nothing or an empty text removes it (the built-in key applies).
// A key with blanks or control characters is refused with messages::malformed and nothing changes.
framework::Result<void> store(framework::store::Store &settings, const std::optional<std::string> &key);

}  // namespace velmor::commands::speech_key
