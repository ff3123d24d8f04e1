#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Semantic versions of releases ("0.1.22", "0.2.0-beta.3+build.7"); a leading "v" is accepted.
namespace framework::updater {

struct Version {
    std::uint64_t major{0}, minor{0}, patch{0};
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"; no part of the order
};

Result<Version> parse_version(std::string_view text);

// Release precedence: numbers first, a pre-release before its release, pre-release identifiers
// compared one by one (numbers as numbers, and below words). Build metadata is ignored.
std::strong_ordering compare(const Version &left, const Version &right);

std::string to_string(const Version &version);

}  // namespace framework::updater
