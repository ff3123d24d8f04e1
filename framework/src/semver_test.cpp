/*
 * Checks the version parser, the comparison and the text form together, going through the public
 * functions only. A table of pairs is parsed and compared in both directions under both build
 * rules, a list of malformed texts must fail with and without the leading 'v' option, and the last
 * tests cover that option and a full round trip.
 */
#include "framework/semver.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

// One pair with the order expected of `left` against `right` under each build rule; the two
// results differ only where the build metadata does.
struct OrderCase {
    std::string_view left, right;
    std::strong_ordering ignoring_build;  // release feeds
    std::strong_ordering build_breaks_ties;  // installed tools
};

constexpr auto less = std::strong_ordering::less;
constexpr auto equal = std::strong_ordering::equal;
constexpr auto greater = std::strong_ordering::greater;

TEST(SemanticVersion, OrdersByPrecedenceUnderEitherBuildRule)
{
    // The build pair "2" and "10" would come out the other way round if compared as text. The
    // majors in the last row differ by one at the top of the 64-bit range, so they need exact
    // integers: as doubles both would round to the same value.
    const OrderCase cases[] = {
        {"0.1.22", "0.1.22", equal, equal},
        {"0.1.23", "0.1.22", greater, greater},
        {"0.2.0", "0.1.99", greater, greater},
        {"0.1.10", "0.1.9", greater, greater},  // numbers, not text
        {"0.1.22-beta", "0.1.22", less, less},  // a pre-release comes first
        {"0.1.23-beta", "0.1.22", greater, greater},
        {"1.0.0-alpha", "1.0.0-alpha.1", less, less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", less, less},  // numbers below words
        {"1.0.0-1", "1.0.0-alpha", less, less},
        {"1.0.0-beta.2", "1.0.0-beta.11", less, less},
        {"1.0.0-rc.1", "1.0.0", less, less},
        {"1.0.0+build.5", "1.0.0+build.9", equal, less},
        {"1.0.0+b", "1.0.0", equal, greater},
        {"1.0.0+2", "1.0.0+10", equal, less},
        {"18446744073709551615.0.0", "18446744073709551614.9.9", greater, greater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.left} + " vs " + std::string{c.right});
        auto left = parse_semver(c.left);
        auto right = parse_semver(c.right);
        // Stops the test on a failed parse, because the comparisons below dereference both
        // results.
        ASSERT_TRUE(left) << left.error().message;
        ASSERT_TRUE(right) << right.error().message;
        EXPECT_EQ(compare_semver(*left, *right, BuildMetadata::Ignored), c.ignoring_build);
        // Swapping the sides must mirror the result: `0 <=> less` is `greater`, and `equal` stays
        // as it is.
        EXPECT_EQ(compare_semver(*right, *left, BuildMetadata::Ignored), 0 <=> c.ignoring_build);
        EXPECT_EQ(compare_semver(*left, *right, BuildMetadata::BreaksTies), c.build_breaks_ties);
        EXPECT_EQ(compare_semver(*right, *left, BuildMetadata::BreaksTies), 0 <=> c.build_breaks_ties);
    }
}

TEST(SemanticVersion, RejectsTextsThatAreNotStrictVersions)
{
    // "velmor 0.1.22" matters for the second check below: with the option on, its 'v' is skipped
    // and the parse must still fail at the 'e'.
    for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                                  "1.2.3+", "1.2.3+a_b", "a.b.c", "1.2.3 ", "latest", "99999999999999999999.0.0",
                                  "velmor 0.1.22", "1..1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semver(text));
        EXPECT_FALSE(parse_semver(text, {.leading_v = true}));
    }
    // The exact wording is checked, so changing a message in the parser breaks these lines. The
    // three cover a wrong character, an overflow and text that ends early.
    EXPECT_EQ(parse_semver("v0.1.22").error().message, "unexpected character 'v' while parsing major version number");
    EXPECT_EQ(parse_semver("99999999999999999999.0.0").error().message, "value of major version number exceeds u64::MAX");
    EXPECT_EQ(parse_semver("1.2").error().message, "unexpected end of input after minor version number");
}

TEST(SemanticVersion, AcceptsALeadingVOnlyWhenAsked)
{
    auto tagged = parse_semver("v1.2.3", {.leading_v = true});
    ASSERT_TRUE(tagged);
    EXPECT_EQ(compare_semver(*tagged, parse_semver("1.2.3").value(), BuildMetadata::Ignored), equal);
    EXPECT_FALSE(parse_semver("vv1.2.3", {.leading_v = true}));
}

TEST(SemanticVersion, KeepsPreReleaseAndBuildWhenWrittenBack)
{
    auto parsed = parse_semver("0.2.0-beta.3+exp.sha.5114f85");
    ASSERT_TRUE(parsed);
    // The separators are not part of the stored texts, and the dots inside them are.
    EXPECT_EQ(parsed->pre_release, "beta.3");
    EXPECT_EQ(parsed->build, "exp.sha.5114f85");
    EXPECT_EQ(to_string(*parsed), "0.2.0-beta.3+exp.sha.5114f85");
}

}  // namespace
}  // namespace framework
