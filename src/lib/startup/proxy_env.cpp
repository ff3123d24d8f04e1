#include "startup/proxy_env.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include "files/utf8.hpp"

namespace velmor::startup {

namespace {

constexpr std::array<std::string_view, 3> loopback_hosts = {"127.0.0.1", "localhost", "::1"};

// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when it is malformed.
std::size_t decode(std::string_view text, std::size_t at, char32_t &code)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    code = length == 1 ? first : length == 2 ? first & 0x1F : length == 3 ? first & 0x0F : first & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool is_unicode_space(char32_t code)
{
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

std::string_view trim_unicode(std::string_view piece)
{
    // Find the first and last characters that are not white space.
    std::size_t begin = piece.size(), end = 0;
    for (std::size_t at = 0; at < piece.size();) {
        char32_t code = 0;
        std::size_t length = decode(piece, at, code);
        if (!is_unicode_space(code)) {
            begin = std::min(begin, at);
            end = at + length;
        }
        at += length;
    }
    return begin >= end ? std::string_view{} : piece.substr(begin, end - begin);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i]))
            return false;
    }
    return true;
}

}  // namespace

std::string with_loopback_exemptions(std::optional<std::string_view> value)
{
    std::string_view text = value && files::is_valid_utf8(*value) ? *value : std::string_view{};

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        auto piece = trim_unicode(text.substr(start, comma - start));
        if (!piece.empty())
            pieces.push_back(piece);
        start = comma + 1;
    }

    std::vector<std::string_view> missing;
    for (auto host : loopback_hosts) {
        bool present = false;
        for (auto piece : pieces)
            present = present || equals_ignoring_ascii_case(piece, host);
        if (!present)
            missing.push_back(host);
    }
    pieces.insert(pieces.end(), missing.begin(), missing.end());

    std::string joined;
    for (auto piece : pieces) {
        if (!joined.empty())
            joined += ',';
        joined += piece;
    }
    return joined;
}

void ensure_loopback_no_proxy(const char *name)
{
    const char *current = std::getenv(name);
    auto value = with_loopback_exemptions(current ? std::optional<std::string_view>{current} : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

}  // namespace velmor::startup
