#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmor::python {

// One line of the module's console log on standard output, written whole so threads do not mix lines.
inline void say(std::string_view line)
{
    std::string text{line};
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace velmor::python
