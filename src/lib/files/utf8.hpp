#pragma once

#include <string>
#include <string_view>

// UTF-8 checks for text that comes from outside: environment variables, child-process output.
namespace velmor::files {

// False for malformed sequences and for NUL bytes, which no text we pass on should carry.
bool is_valid_utf8(std::string_view text);

// `bytes` with every malformed byte (and every NUL) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `bytes` in the named character set as UTF-8, through the system's iconv; a byte that does not
// decode becomes U+FFFD. An empty or unknown name reads the bytes as UTF-8.
std::string utf8_from_charset(std::string_view bytes, const std::string &charset);

}  // namespace velmor::files
