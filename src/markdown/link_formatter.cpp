/*
 * Appends the HTML of one link to the caller's string in two halves, so whatever is appended
 * between `enter` and `leave` becomes the link's content. The destination and the title need
 * different escaping: `escape_href` percent-encodes bytes for a URL, while `escape_title` writes
 * character references. Nothing is kept between calls.
 */
#include "markdown/link_formatter.hpp"

#include <array>
#include <cctype>

namespace velmor::markdown {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
// Starts with the blank that parts it from the previous attribute and ends with the `>`, so it has
// to be appended last.
constexpr std::string_view external_tail = R"( class="external-link" target="_blank" rel="noopener noreferrer">)";
static_assert(external_tail.size() == 65);

// Built at compile time and indexed by unsigned byte. `&`, `'` and `%` are left out so that they
// reach their own branches in `escape_href`.
constexpr std::array<bool, 256> make_href_safe()
{
    std::array<bool, 256> safe{};
    for (unsigned char c : std::string_view{"!#$()*+,-./:;=?@_~"})
        safe[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        safe[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        safe[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        safe[c] = true;
    return safe;
}

constexpr auto href_safe = make_href_safe();

bool is_hex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "scheme://[v6 address]" stays as written: the brackets and colons of the host are not escaped.
std::size_t bracketed_host_prefix(std::string_view destination)
{
    auto colon = destination.find("://[");
    if (colon == std::string_view::npos || colon == 0)
        return 0;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = destination[i];
        bool scheme_char = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        if (!scheme_char || (i == 0 && !std::isalpha(c)))
            return 0;
    }
    auto close = destination.find(']', colon + 4);
    if (close == std::string_view::npos)
        return 0;
    return close + 1;
}

}  // namespace

void escape_href(std::string &out, std::string_view destination)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    auto kept = bracketed_host_prefix(destination);
    out.append(destination.substr(0, kept));
    for (std::size_t i = kept; i < destination.size(); ++i) {
        unsigned char c = destination[i];
        if (href_safe[c]) {
            out.push_back(static_cast<char>(c));
        } else if (c == '&') {
            out.append("&amp;");
        } else if (c == '\'') {
            out.append("&#x27;");
        } else if (c == '%') {
            // `%41` stays as it is, `%zz` becomes `%25zz`, and a `%4` that ends the text becomes
            // `%254`, because the length test stops the look-ahead first.
            bool encoded = i + 2 < destination.size() && is_hex(destination[i + 1]) && is_hex(destination[i + 2]);
            out.append(encoded ? "%" : "%25");
        } else if (c == '\0') {
            out.append("%EF%BF%BD");
        } else {
            // One escape per byte, not per character: é is C3 A9 in UTF-8 and comes out as
            // `%C3%A9`.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

void escape_title(std::string &out, std::string_view title)
{
    for (char c : title) {
        switch (c) {
        case '"': out.append("&quot;"); break;
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '\0': out.append(replacement_character); break;
        default: out.push_back(c);
        }
    }
}

void ExternalLinkFormatter::enter(std::string &out, std::string_view destination, std::string_view title)
{
    out.append("<a href=\"");
    escape_href(out, destination);
    out.push_back('"');
    // An empty title writes no attribute at all.
    if (!title.empty()) {
        out.append(" title=\"");
        escape_title(out, title);
        out.push_back('"');
    }
    out.append(external_tail);
}

void ExternalLinkFormatter::leave(std::string &out)
{
    out.append("</a>");
}

}  // namespace velmor::markdown
