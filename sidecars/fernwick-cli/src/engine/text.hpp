#pragma once

#include <string>

namespace fernwick::text {

// `text` without the blanks and line breaks around it.
inline std::string trim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace fernwick::text
