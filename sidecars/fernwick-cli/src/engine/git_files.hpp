#pragma once

// What git says about a project's files.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fernwick::git_files {

// Which of `names` (entries of `folder`) git ignores; none outside a repository.
std::set<std::string> ignored_names(const std::filesystem::path &folder, const std::vector<std::string> &names);

// The changed files of the repository at `directory` against HEAD, with their added and removed
// line counts: [{path, added, removed, status}]; an empty list outside a repository.
nlohmann::json status(const std::string &directory);

}  // namespace fernwick::git_files
