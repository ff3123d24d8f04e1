#pragma once

#include <string>
#include <string_view>

// Writes every link of a rendered Markdown text as an external link that opens in a new window.
namespace velmor::markdown {

// Escapes a link or image destination the way the renderer writes it into an attribute.
void escape_href(std::string &out, std::string_view destination);

// Escapes a link title for a double-quoted attribute.
void escape_title(std::string &out, std::string_view title);

// The link formatter has no state: entering a link writes the start tag, leaving it the end tag.
struct ExternalLinkFormatter {
    static void enter(std::string &out, std::string_view destination, std::string_view title);
    static void leave(std::string &out);
};

}  // namespace velmor::markdown
