#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Semantic versions ("0.1.22", "0.2.0-beta.3+build.7"): one parser and one order for the app's own
// version, release feeds and installed command-line tools.
namespace framework {

struct SemanticVersion {
    std::uint64_t major{0}, minor{0}, patch{0};
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
};

struct SemverSyntax {
    bool leading_v{false};  // accept "v1.2.3", as release tags are often written
};

// Build metadata either has no part in the order (as semantic versioning says) or, compared like a
// pre-release, breaks ties between otherwise equal versions (to tell two builds apart).
enum class BuildMetadata { Ignored, BreaksTies };

// Strict: three numbers without leading zeros, then an optional pre-release and build metadata made
// of dot-separated [0-9A-Za-z-] identifiers. Errors say what was found where.
Result<SemanticVersion> parse_semver(std::string_view text, SemverSyntax syntax = {});

// Numbers first, a pre-release before its release, pre-release identifiers one by one (numbers as
// numbers and below words, a shorter list first).
std::strong_ordering compare_semver(const SemanticVersion &left, const SemanticVersion &right, BuildMetadata build);

std::string to_string(const SemanticVersion &version);

}  // namespace framework
