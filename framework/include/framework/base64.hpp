#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard base64 with padding, the form the page's atob and btoa use.
namespace framework::base64 {

std::string encode(std::string_view bytes);
// Nothing when `text` is not valid base64; blanks and line breaks are skipped.
std::optional<std::string> decode(std::string_view text);

}  // namespace framework::base64
