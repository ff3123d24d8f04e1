/*
 * Turns one complete character reference, from "&" through ";", into UTF-8 text. Numeric
 * references are parsed here, while named ones are looked up in md4c's table; both end in the same
 * encoder, which swaps unusable code points for U+FFFD. Text that is not a reference gives no
 * value, leaving the caller to decide what to do with it.
 */
#include "markdown/entities.hpp"

#include <charconv>
#include <cstddef>

namespace velmor::markdown {

namespace {

// md4c-html's table of every HTML5 named character reference ("&AElig;" to "&zwnj;"). The
// library exports the lookup but installs no header for it, so it is declared here as md4c
// defines it.
extern "C" {
// The layout must match the library's own definition; the linker checks only the function's name,
// so a mismatch would go unnoticed and read wrong fields.
struct md4c_entity {
    const char *name;
    unsigned codepoints[2];
};
const md4c_entity *entity_lookup(const char *name, std::size_t name_size);
}

// The first byte tells the length and each later one carries six bits: U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string &out, char32_t code)
{
    // Zero, surrogates and values beyond the Unicode range have no valid use in the output.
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
    // Three characters at least means the body is never empty, which the front() call below relies
    // on.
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
        // Emptiness needs its own test, because for "&#;" and "&#x;" the end pointer equals the
        // end of the digits. A number too large for the type still consumes all its digits, so it
        // passes here and becomes U+FFFD below.
        if (digits.empty() || end != digits.data() + digits.size())
            return std::nullopt;
        std::string text;
        append_utf8(text, error == std::errc{} && code <= 0x10FFFF ? static_cast<char32_t>(code) : 0xFFFD);
        return text;
    }
    // The table's names include the "&" and ";", so the whole reference is passed, not the body.
    const md4c_entity *entity = entity_lookup(reference.data(), reference.size());
    if (entity == nullptr)
        return std::nullopt;
    std::string text;
    append_utf8(text, entity->codepoints[0]);
    // Some names stand for two code points; a zero in the second slot means there is just one.
    if (entity->codepoints[1] != 0)
        append_utf8(text, entity->codepoints[1]);
    return text;
}

}  // namespace velmor::markdown
