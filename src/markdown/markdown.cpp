/*
 * Forwards a whole Markdown text to the HTML writer unchanged.
 */
#include "markdown/markdown.hpp"

#include "markdown/html_writer.hpp"

namespace velmor::markdown {

std::string parse_markdown(std::string_view markdown)
{
    return render_html(markdown);
}

}  // namespace velmor::markdown
