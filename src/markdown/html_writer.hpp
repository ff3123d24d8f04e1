#pragma once

#include <string>
#include <string_view>

// The HTML output of the Markdown renderer, written on md4c's parser callbacks.
namespace velmor::markdown {

// Parses `markdown` with CommonMark and the GitHub extensions (tables, strikethrough, extended
// autolinks, task lists), raw HTML passed through, and writes the HTML of the whole text.
// Never fails: every input yields some HTML.
std::string render_html(std::string_view markdown);

}  // namespace velmor::markdown
