/*
 * Makes sure a proxy exemption list names the loopback hosts. The list is split at commas into
 * views of the original text, each view is trimmed and compared with the wanted hosts, and only
 * the final join copies characters. The views therefore depend on the input staying unchanged
 * until the join is done.
 */
#include "startup/proxy_env.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <glib.h>

#include "files/utf8.hpp"

namespace velmor::startup {

namespace {

constexpr std::array<std::string_view, 3> loopback_hosts = {"127.0.0.1", "localhost", "::1"};

// White space as the trim of the proxy settings counts it: GLib's, plus the two control characters
// (vertical tab, next line) that Unicode's White_Space property also lists.
bool is_unicode_space(gunichar code)
{
    return g_unichar_isspace(code) || code == 0x0B || code == 0x85;
}

// `piece` must be valid UTF-8 (the caller checks it).
std::string_view trim_unicode(std::string_view piece)
{
    // Starting with begin at the far end and end at 0 makes a piece of white space alone come out
    // as empty. For " ::1 " the loop leaves begin 1 and end 4.
    std::size_t begin = piece.size(), end = 0;
    const char *start = piece.data();
    for (const char *at = start; at < start + piece.size(); at = g_utf8_next_char(at)) {
        if (is_unicode_space(g_utf8_get_char(at)))
            continue;
        auto offset = static_cast<std::size_t>(at - start);
        begin = std::min(begin, offset);
        // The end lies after the whole character, which may take several bytes.
        end = static_cast<std::size_t>(g_utf8_next_char(at) - start);
    }
    return begin >= end ? std::string_view{} : piece.substr(begin, end - begin);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Only A to Z are folded, whatever the locale; bytes of other characters must match
        // exactly.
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
    // With no comma left, start becomes size + 1 and the loop ends. A comma is never part of a
    // longer UTF-8 character, so each piece stays valid for trim_unicode.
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
        // No piece is empty, so an empty `joined` can only mean the first one.
        if (!joined.empty())
            joined += ',';
        joined += piece;
    }
    return joined;
}

void ensure_loopback_no_proxy(const char *name)
{
    const char *current = std::getenv(name);
    // The result is a string of its own, so setenv may replace the memory `current` points to.
    auto value = with_loopback_exemptions(current ? std::optional<std::string_view>{current} : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

}  // namespace velmor::startup
