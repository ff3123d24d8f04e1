/*
 * Checks parsing, ordering and writing of versions through the public functions alone. Two tables
 * drive most of it: pairs with their expected order, each compared in both directions, and texts
 * that must be refused with a message naming them. A last test sends one full version through
 * parsing and back to text.
 */
#include "version.hpp"

#include <gtest/gtest.h>

namespace framework::updater {
namespace {

struct OrderCase {
    std::string_view left, right;
    std::strong_ordering expected;
};

TEST(UpdateVersion, OrdersReleasesByPrecedence)
{
    // The last pair uses the largest 64-bit unsigned value and its neighbour. Compared as doubles
    // both would round to the same number, and the minor version would then decide wrongly.
    const OrderCase cases[] = {
        {"0.1.22", "0.1.22", std::strong_ordering::equal},
        {"0.1.23", "0.1.22", std::strong_ordering::greater},
        {"0.2.0", "0.1.99", std::strong_ordering::greater},
        {"1.0.0", "0.99.99", std::strong_ordering::greater},
        {"0.1.10", "0.1.9", std::strong_ordering::greater},         // numbers, not text
        {"0.1.22-beta", "0.1.22", std::strong_ordering::less},      // a pre-release comes first
        {"0.1.23-beta", "0.1.22", std::strong_ordering::greater},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},  // numbers below words
        {"1.0.0-alpha.beta", "1.0.0-beta", std::strong_ordering::less},
        {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
        {"1.0.0-rc.1", "1.0.0", std::strong_ordering::less},
        {"1.0.0+build.5", "1.0.0+build.9", std::strong_ordering::equal},  // build metadata has no order
        {"v1.2.3", "1.2.3", std::strong_ordering::equal},
        {"18446744073709551615.0.0", "18446744073709551614.9.9", std::strong_ordering::greater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.left} + " vs " + std::string{c.right});
        auto left = parse_version(c.left);
        auto right = parse_version(c.right);
        ASSERT_TRUE(left) << left.error().message;
        ASSERT_TRUE(right) << right.error().message;
        EXPECT_EQ(compare(*left, *right), c.expected);
        // Comparing 0 with an ordering reverses it: less becomes greater and equal stays equal.
        EXPECT_EQ(compare(*right, *left), 0 <=> c.expected);  // and the same the other way round
    }
}

TEST(UpdateVersion, RejectsTextsThatAreNotVersions)
{
    for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                                  "1.2.3+", "1.2.3+a_b", "a.b.c", "1.2.3 ", "latest", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_version(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, "invalid version: " + std::string{text});
    }
}

TEST(UpdateVersion, KeepsPreReleaseAndBuildWhenWrittenBack)
{
    auto parsed = parse_version("0.2.0-beta.3+exp.sha.5114f85");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pre_release, "beta.3");
    EXPECT_EQ(parsed->build, "exp.sha.5114f85");
    EXPECT_EQ(to_string(*parsed), "0.2.0-beta.3+exp.sha.5114f85");
}

}  // namespace
}  // namespace framework::updater
