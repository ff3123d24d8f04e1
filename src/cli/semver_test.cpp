#include "cli/semver.hpp"

#include <gtest/gtest.h>

namespace velmor::cli {
namespace {

TEST(SyncDecision, ReinstallsOnlyOlderCopies)
{
    const std::pair<std::string_view, SyncDecision> cases[] = {
        {"0.1.22", SyncDecision::UpToDate},
        {"0.1.23", SyncDecision::UpToDate},
        {"0.1.21", SyncDecision::Reinstall},
        {"0.1.22-beta", SyncDecision::Reinstall},
        {"0.0.999", SyncDecision::Reinstall},
        {"0.1.22+1", SyncDecision::UpToDate},
    };
    auto app = framework::parse_semver("0.1.22").value();
    for (const auto &[installed, expected] : cases) {
        SCOPED_TRACE(std::string{installed});
        EXPECT_EQ(decide_sync(framework::parse_semver(installed).value(), app), expected);
    }
}

}  // namespace
}  // namespace velmor::cli
