/*
 * Small text helpers that hold no state and leave their input untouched, returning new values.
 * They work on bytes and treat only ASCII characters specially, so multi-byte UTF-8 sequences pass
 * through whole. The case-blind search builds on the lowering function, and so ignores case for A
 * to Z only.
 */
#include "text.hpp"

#include <charconv>

namespace online_services {

std::string trim(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string{text.substr(begin, end - begin + 1)};
}

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    // Continuation bytes look like 10xxxxxx and are skipped, so "é", stored as C3 A9, counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must reach the end of the text: "12a", "+5", " 5" and an empty text give no value,
    // nor does a number too large for 64 bits.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string lower_ascii(std::string_view text)
{
    std::string out{text};
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view part)
{
    return lower_ascii(text).find(lower_ascii(part)) != std::string::npos;
}

std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace online_services
