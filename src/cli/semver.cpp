#include "cli/semver.hpp"

namespace velmor::cli {

SyncDecision decide_sync(const framework::SemanticVersion &installed, const framework::SemanticVersion &app)
{
    return framework::compare_semver(installed, app, framework::BuildMetadata::BreaksTies) < 0 ? SyncDecision::Reinstall
                                                                                             : SyncDecision::UpToDate;
}

}  // namespace velmor::cli
