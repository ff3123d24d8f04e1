#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Semantic versions as the engine prints them with --version ("0.1.22", "0.1.22-beta.1+build").
namespace velmor::cli {

struct Version {
    std::uint64_t major{0}, minor{0}, patch{0};
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
};

// Strict parse: three numbers without leading zeros, optional pre-release and build parts.
framework::Result<Version> parse(std::string_view text);

// Precedence order; pre-releases come before the release, then build metadata breaks ties.
std::strong_ordering compare(const Version &left, const Version &right);

std::string to_string(const Version &version);

enum class SyncDecision { UpToDate, Reinstall };

// What the start-up sync does for an installed copy of `installed` against the app's `app`.
SyncDecision decide_sync(const Version &installed, const Version &app);

}  // namespace velmor::cli
