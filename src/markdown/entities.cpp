#include "markdown/entities.hpp"

#include <charconv>
#include <utility>

namespace velmor::markdown {

namespace {

// Named references that turn up in hand-written Markdown. Any other name is written through
// unchanged in text, where the web view resolves it; in attributes it stays literal text.
constexpr std::pair<std::string_view, std::string_view> named_references[] = {
    {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
    {"apos", "'"},        {"nbsp", "\xC2\xA0"}, {"copy", "\xC2\xA9"}, {"reg", "\xC2\xAE"},
    {"trade", "\xE2\x84\xA2"}, {"hellip", "\xE2\x80\xA6"}, {"mdash", "\xE2\x80\x94"},
    {"ndash", "\xE2\x80\x93"}, {"laquo", "\xC2\xAB"}, {"raquo", "\xC2\xBB"}, {"middot", "\xC2\xB7"},
    {"times", "\xC3\x97"}, {"divide", "\xC3\xB7"}, {"deg", "\xC2\xB0"}, {"euro", "\xE2\x82\xAC"},
};

void append_utf8(std::string &out, char32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> decode_entity(std::string_view reference)
{
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';')
        return std::nullopt;
    auto body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
        auto digits = body.substr(1);
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            digits.remove_prefix(1);
            base = 16;
        }
        unsigned long code = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
        if (digits.empty() || end != digits.data() + digits.size())
            return std::nullopt;
        std::string text;
        append_utf8(text, error == std::errc{} && code <= 0x10FFFF ? static_cast<char32_t>(code) : 0xFFFD);
        return text;
    }
    for (const auto &[name, text] : named_references) {
        if (name == body)
            return std::string{text};
    }
    return std::nullopt;
}

}  // namespace velmor::markdown
