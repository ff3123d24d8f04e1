#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.hpp"

// Temporary folders, small trees and tar archives for the onboarding tests.
namespace velmor::onboarding::testing {

using velmor::testing::read_text;
using velmor::testing::write_text;

// A fresh folder under the test's HOME, removed at the end.
struct TempFolder : velmor::testing::TempFolder {
    TempFolder() : velmor::testing::TempFolder{"onboarding-test"} {}
};

// Every path below `root`, relative and sorted, folders ending in "/"; links are listed, not followed.
std::vector<std::string> tree(const std::filesystem::path &root);

enum class EntryKind { File, Folder, Symlink, Hardlink };
struct ArchiveEntry {
    std::string path;
    EntryKind kind{EntryKind::File};
    std::string data;  // a file's content, or a link's target
};
// Writes a gzip-compressed tar archive holding `entries` in this order.
void write_tar_gz(const std::filesystem::path &file, const std::vector<ArchiveEntry> &entries);

}  // namespace velmor::onboarding::testing
