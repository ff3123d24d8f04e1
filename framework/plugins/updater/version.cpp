/*
 * Turns version text into numbers, pre-release and build, orders two such versions and writes them
 * back as text. Parsing cuts from the right: the build goes first, then the pre-release, and what
 * remains must be exactly three numbers. The comparison leans on that checking, because it splits
 * the stored pre-release again and compares digit-only identifiers without looking for leading
 * zeros.
 */
#include "version.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace framework::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool is_number(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        // Empty pieces are kept, so "a..b" gives "a", "", "b" and an empty text gives one empty
        // piece; is_identifier and is_number then refuse them.
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

Error invalid(std::string_view text) { return Error{ErrorCode::InvalidArgument, "invalid version: " + std::string{text}}; }

bool parse_number(std::string_view text, std::uint64_t &out)
{
    if (!is_number(text) || (text.size() > 1 && text[0] == '0'))
        return false;
    // from_chars reports a value beyond 64 bits as an error, so 99999999999999999999 is refused
    // instead of wrapping.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

std::strong_ordering compare_numbers(std::string_view left, std::string_view right)
{
    // With no leading zeros the longer number is the larger, so "2" sorts below "11" by length
    // alone. Equal lengths compare as text, and no number of digits can overflow.
    if (auto order = left.size() <=> right.size(); order != 0)
        return order;
    return left.compare(right) <=> 0;
}

}  // namespace

Result<Version> parse_version(std::string_view text)
{
    const auto original = text;
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    Version version;
    // The build is cut before the pre-release because it may hold a '-' itself: in "1.0.0+a-b"
    // that dash belongs to the build.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string{text.substr(plus + 1)};
        for (auto piece : split(version.build, '.'))
            if (!is_identifier(piece))
                return invalid(original);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string{text.substr(dash + 1)};
        for (auto piece : split(version.pre_release, '.'))
            if (!is_identifier(piece) || (is_number(piece) && piece.size() > 1 && piece[0] == '0'))
                return invalid(original);
        text = text.substr(0, dash);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
        !parse_number(numbers[2], version.patch))
        return invalid(original);
    return version;
}

std::strong_ordering compare(const Version &left, const Version &right)
{
    if (auto order = left.major <=> right.major; order != 0)
        return order;
    if (auto order = left.minor <=> right.minor; order != 0)
        return order;
    if (auto order = left.patch <=> right.patch; order != 0)
        return order;
    // An empty pre-release marks a release, and true orders above false, so "1.0.0" comes out
    // greater than "1.0.0-rc.1"; two releases are equal here.
    if (left.pre_release.empty() || right.pre_release.empty())
        return left.pre_release.empty() <=> right.pre_release.empty();
    auto l = split(left.pre_release, '.');
    auto r = split(right.pre_release, '.');
    for (std::size_t i = 0; i < l.size() && i < r.size(); ++i) {
        bool ln = is_number(l[i]), rn = is_number(r[i]);
        std::strong_ordering order = ln && rn ? compare_numbers(l[i], r[i])
                                     : ln != rn ? (ln ? std::strong_ordering::less : std::strong_ordering::greater)
                                                : l[i].compare(r[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // The shared identifiers are all equal at this point, so the longer list wins: "alpha" (1) is
    // below "alpha.1" (2).
    return l.size() <=> r.size();
}

std::string to_string(const Version &version)
{
    auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre_release.empty())
        text += "-" + version.pre_release;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

}  // namespace framework::updater
