/*
 * Counts changed lines by cutting off the common start and end of both texts and measuring the
 * longest common subsequence of what is left.
 */
#include "engine/text_diff.hpp"

#include <vector>

namespace fernwick::text_diff {
namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

constexpr std::size_t max_cells = 4'000'000;

}  // namespace

Counts count(const std::string &before, const std::string &after)
{
    const auto a = lines(before);
    const auto b = lines(after);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The bounds keep the suffix out of the prefix, so no line is matched twice: lines a, a
    // against a give prefix 1, suffix 0.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    // 2000 by 2000 lines still gets the table; 2001 by 2000 reports the whole middle as replaced.
    if (n == 0 || m == 0 || n * m > max_cells)
        return {static_cast<int>(m), static_cast<int>(n)};

    // Two rows suffice, as each cell reads the row above and its left neighbour.
    std::vector<std::size_t> previous(m + 1, 0), current(m + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j)
            current[j] =
                a[prefix + i - 1] == b[prefix + j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    const auto common = previous[m];
    return {static_cast<int>(m - common), static_cast<int>(n - common)};
}

}  // namespace fernwick::text_diff
