#pragma once

#include <string>

namespace fernwick::utf8 {

// Appends `data` to `carry` and returns the longest valid UTF-8 prefix, with invalid bytes
// replaced by U+FFFD; an unfinished sequence at the end stays in `carry` for the next call.
std::string take_valid(std::string &carry, const char *data, std::size_t size);

}  // namespace fernwick::utf8
