#pragma once

#include "framework/semver.hpp"

namespace velmor::cli {

enum class SyncDecision { UpToDate, Reinstall };

// What the start-up sync does for an installed copy of `installed` against the app's `app`: only an
// older copy is replaced; build metadata tells two builds of one version apart.
SyncDecision decide_sync(const framework::SemanticVersion &installed, const framework::SemanticVersion &app);

}  // namespace velmor::cli
