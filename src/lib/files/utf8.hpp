#pragma once

#include <string>
#include <string_view>

// UTF-8 checks for text that comes from outside: environment variables, child-process output.
namespace velmor::files {

// False for malformed sequences and for NUL bytes, which no text we pass on should carry.
bool is_valid_utf8(std::string_view text);

// `bytes` with every malformed byte (and every NUL) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velmor::files
