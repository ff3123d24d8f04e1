#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::markdown {

// The UTF-8 text of a character reference ("&amp;", "&#39;", "&#x1F600;", any HTML5 name), or
// nothing when the name is not an HTML5 one. Invalid code points become U+FFFD, as CommonMark asks.
std::optional<std::string> decode_entity(std::string_view reference);

}  // namespace velmor::markdown
