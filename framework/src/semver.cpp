/*
 * Parses strict semantic version texts, orders them and writes them back. Parsing moves one cursor
 * from left to right: the small parsers take it by reference and leave it just past what they
 * accepted, where the next step looks. The first problem ends the parse with an InvalidArgument
 * error. Ordering works on the parsed struct, where pre-release and build are still dotted text
 * that is split again for each comparison.
 */
#include "framework/semver.hpp"

#include <charconv>
#include <system_error>
#include <vector>

namespace framework {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Error parse_error(std::string message) { return Error{ErrorCode::InvalidArgument, std::move(message)}; }

std::string describe(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return "end of input";
    return std::string{"character '"} + text[at] + "'";
}

// Leaves `at` on the first character after the digits. A lone "0" passes, while "01" is refused.
Result<std::uint64_t> parse_number(std::string_view text, std::size_t &at, std::string_view what)
{
    std::size_t start = at;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    if (at == start)
        return parse_error("unexpected " + describe(text, at) + " while parsing " + std::string{what});
    if (at - start > 1 && text[start] == '0')
        return parse_error("invalid leading zero in " + std::string{what});
    std::uint64_t value = 0;
    // The range holds digits only, so the conversion can fail only by overflow:
    // 18446744073709551615 still fits, one more does not.
    auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
    if (error != std::errc{} || end != text.data() + at)
        return parse_error("value of " + std::string{what} + " exceeds u64::MAX");
    return value;
}

// Returns the dotted run as one string after checking each segment. The leading zero rule depends
// on `pre_release`: "01" is refused in a pre-release but accepted as build metadata.
Result<std::string> parse_identifiers(std::string_view text, std::size_t &at, bool pre_release)
{
    std::size_t start = at;
    std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
    for (;;) {
        std::size_t piece = at;
        while (at < text.size() && is_identifier_char(text[at]))
            ++at;
        // Catches a leading, doubled or trailing dot alike: in "a..b" the second segment starts on
        // a dot, so the cursor has not moved.
        if (at == piece)
            return parse_error("empty identifier segment in " + std::string{what});
        bool numeric = true;
        for (std::size_t i = piece; i < at; ++i)
            numeric = numeric && is_digit(text[i]);
        if (pre_release && numeric && at - piece > 1 && text[piece] == '0')
            return parse_error("invalid leading zero in " + std::string{what});
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        return std::string{text.substr(start, at - start)};
    }
}

// The pieces are views into the caller's text, which must outlive them. Text without a dot, even
// empty text, gives one piece.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return pieces;
        text.remove_prefix(dot + 1);
    }
}

bool all_digits(std::string_view text)
{
    for (char c : text)
        if (!is_digit(c))
            return false;
    return !text.empty();
}

// Build metadata may carry leading zeros, so numbers compare by value and then by length.
std::strong_ordering compare_numeric_text(std::string_view left, std::string_view right)
{
    auto strip = [](std::string_view text) {
        auto first = text.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : text.substr(first);
    };
    // Without leading zeros the longer number is larger, and equal lengths compare as text, so
    // nothing can overflow. "10" beats "9" by length; "007" and "7" both strip to "7", and the
    // original lengths 3 and 1 then make "007" greater.
    auto l = strip(left), r = strip(right);
    if (auto order = l.size() <=> r.size(); order != 0)
        return order;
    if (auto order = l.compare(r) <=> 0; order != 0)
        return order;
    return left.size() <=> right.size();
}

// The first differing segment decides: numbers compare by value, a number is below a word, and
// words compare by character code. If the shared segments are equal, the longer list is greater,
// so "alpha" is below "alpha.1".
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right)
{
    auto l = split_dots(left), r = split_dots(right);
    for (std::size_t i = 0; i < l.size() && i < r.size(); ++i) {
        bool ln = all_digits(l[i]), rn = all_digits(r[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (ln && rn)
            order = compare_numeric_text(l[i], r[i]);
        else if (ln != rn)
            order = ln ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = l[i].compare(r[i]) <=> 0;
        if (order != 0)
            return order;
    }
    return l.size() <=> r.size();
}

}  // namespace

Result<SemanticVersion> parse_semver(std::string_view text, SemverSyntax syntax)
{
    if (text.empty())
        return parse_error("empty string, expected a semver version");
    // At most one 'v' is skipped, so "vv1.2.3" fails at the second. Reading the front is valid
    // because empty text has already returned.
    std::size_t at = syntax.leading_v && text.front() == 'v' ? 1 : 0;
    SemanticVersion version;
    auto major = parse_number(text, at, "major version number");
    if (!major)
        return major.error();
    if (at >= text.size() || text[at] != '.')
        return parse_error("unexpected " + describe(text, at) + " after major version number");
    ++at;
    auto minor = parse_number(text, at, "minor version number");
    if (!minor)
        return minor.error();
    if (at >= text.size() || text[at] != '.')
        return parse_error("unexpected " + describe(text, at) + " after minor version number");
    ++at;
    auto patch = parse_number(text, at, "patch version number");
    if (!patch)
        return patch.error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    // Pre-release must be tried before build: its scan stops at '+', whereas a '-' after the '+'
    // belongs to the build, as in "1.2.3+a-b".
    if (at < text.size() && text[at] == '-') {
        ++at;
        auto pre = parse_identifiers(text, at, true);
        if (!pre)
            return pre.error();
        version.pre_release = std::move(*pre);
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
        auto build = parse_identifiers(text, at, false);
        if (!build)
            return build.error();
        version.build = std::move(*build);
    }
    if (at != text.size())
        return parse_error("unexpected " + describe(text, at) + " after patch version number");
    return version;
}

std::strong_ordering compare_semver(const SemanticVersion &left, const SemanticVersion &right, BuildMetadata build)
{
    if (auto order = left.major <=> right.major; order != 0)
        return order;
    if (auto order = left.minor <=> right.minor; order != 0)
        return order;
    if (auto order = left.patch <=> right.patch; order != 0)
        return order;
    // Exactly one side has a pre-release here, and that side is lower.
    if (left.pre_release.empty() != right.pre_release.empty())
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (!left.pre_release.empty())
        if (auto order = compare_identifiers(left.pre_release, right.pre_release); order != 0)
            return order;
    if (build == BuildMetadata::Ignored)
        return std::strong_ordering::equal;
    // The reverse of the pre-release rule: the side with build metadata is greater.
    if (left.build.empty() != right.build.empty())
        return left.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (left.build.empty())
        return std::strong_ordering::equal;
    return compare_identifiers(left.build, right.build);
}

// The stored parts lack their '-' and '+', so those are put back here.
std::string to_string(const SemanticVersion &version)
{
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty())
        text += "-" + version.pre_release;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

}  // namespace framework
