#pragma once

#include <string>

namespace fernwick::file_url {

// The path of a file:// URL with its percent-escapes decoded (UTF-8 bytes kept as they are);
// an escape that is not two hex digits, or one that would give a NUL byte, stays as written.
std::string decode_path(const std::string &encoded);

}  // namespace fernwick::file_url
