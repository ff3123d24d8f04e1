/*
 * Holds the fixed texts for a refused address and for files that cannot be shown.
 */
#pragma once

#include <string_view>

namespace framework::opener::messages {
inline constexpr std::string_view url_refused = "Opening this address is not allowed";
inline constexpr std::string_view reveal_missing = "The file to show does not exist";
inline constexpr std::string_view reveal_failed = "No file manager could show the file";
}  // namespace framework::opener::messages
