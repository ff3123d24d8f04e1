/*
 * Holds the texts that rejected commands and failed saves report; the tests compare them word for
 * word.
 */
#pragma once

#include <string_view>

namespace framework::store::messages {
inline constexpr std::string_view save_failed = "Could not save the store file";
inline constexpr std::string_view not_loaded = "The store is not loaded";
inline constexpr std::string_view bad_name = "A store needs a file name";
}  // namespace framework::store::messages
