#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "framework/result.hpp"

// The shipped demo workspace and the user's copy of it in Documents.
namespace velmor::onboarding {

// "<home>/Documents/知舟Demo": the product's Chinese name followed by "Demo"; "Documents" is literal.
std::filesystem::path demo_folder(const std::filesystem::path &home);
// The file whose presence says the copy is complete; it arrives only as a file of the shipped folder.
std::filesystem::path demo_marker(const std::filesystem::path &home);
// "<resource folder>/demo-workspace".
std::filesystem::path shipped_demo_folder(const std::filesystem::path &resource_dir);

// Copies the tree below `source` into the existing folder `target`. Symbolic links in the source are
// never followed (they are left out); the first failure ends the copy with its text.
framework::Result<void> copy_dir_all(const std::filesystem::path &source, const std::filesystem::path &target);

// Returns the demo folder, copying the shipped one first unless a complete copy is there. The copy
// is made in a hidden sibling and renamed into place, so an interrupted copy never looks complete;
// whatever stood at the demo path without the marker is moved aside under a dated name, never deleted.
framework::Result<std::filesystem::path> copy_demo_workspace(
    const std::filesystem::path &home, const std::filesystem::path &resource_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The demo folder's path when anything is there (a link is not followed), else nothing.
std::optional<std::filesystem::path> check_demo_exists(const std::filesystem::path &home);

// The name an object at the demo path gets when it is moved aside at `now` (local time).
std::string moved_aside_name(std::chrono::system_clock::time_point now);

}  // namespace velmor::onboarding
