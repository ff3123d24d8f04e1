#include "cli/semver.hpp"

#include <gtest/gtest.h>

namespace velmor::cli {
namespace {

struct OrderCase {
    std::string_view left, right;
    std::strong_ordering expected;
};

TEST(SemanticVersion, OrdersByPrecedence)
{
    const OrderCase cases[] = {
        {"0.1.22", "0.1.22", std::strong_ordering::equal},
        {"0.1.22-beta", "0.1.22", std::strong_ordering::less},   // a pre-release comes first
        {"0.2.0", "0.1.99", std::strong_ordering::greater},
        {"0.1.9", "0.1.22", std::strong_ordering::less},         // numbers, not text
        {"1.0.0-rc.2", "1.0.0-rc.10", std::strong_ordering::less},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-1", "1.0.0-alpha", std::strong_ordering::less},  // numeric identifiers before words
        {"1.0.0+b", "1.0.0", std::strong_ordering::greater},     // build metadata breaks ties
        {"1.0.0+2", "1.0.0+10", std::strong_ordering::less},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.left} + " vs " + std::string{c.right});
        EXPECT_EQ(compare(parse(c.left).value(), parse(c.right).value()), c.expected);
    }
}

TEST(SemanticVersion, RejectsAnythingButAStrictVersion)
{
    for (std::string_view text : {"v0.1.22", "0.1", "0.1.22 extra", "01.1.1", "1.1.1-", "1.1.1-01", "1.1.1+", "", "1..1",
                                  "1.1.1-a..b"}) {
        SCOPED_TRACE(std::string{text});
        EXPECT_FALSE(parse(text));
    }
    EXPECT_EQ(parse("v0.1.22").error().message, "unexpected character 'v' while parsing major version number");
    EXPECT_EQ(to_string(parse("1.2.3-rc.1+sha.5").value()), "1.2.3-rc.1+sha.5");
}

TEST(SyncDecision, ReinstallsOnlyOlderCopies)
{
    const std::pair<std::string_view, SyncDecision> cases[] = {
        {"0.1.22", SyncDecision::UpToDate},
        {"0.1.23", SyncDecision::UpToDate},
        {"0.1.21", SyncDecision::Reinstall},
        {"0.1.22-beta", SyncDecision::Reinstall},
        {"0.0.999", SyncDecision::Reinstall},
    };
    auto app = parse("0.1.22").value();
    for (const auto &[installed, expected] : cases) {
        SCOPED_TRACE(std::string{installed});
        EXPECT_EQ(decide_sync(parse(installed).value(), app), expected);
    }
}

}  // namespace
}  // namespace velmor::cli
