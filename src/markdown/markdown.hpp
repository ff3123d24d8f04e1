#pragma once

#include <string>
#include <string_view>

namespace velmor::markdown {

// Markdown in, HTML out, with the fixed option set of the page's renderer and every link written
// as an external link. Safe to call from any thread; calls share no state.
std::string parse_markdown(std::string_view markdown);

}  // namespace velmor::markdown
