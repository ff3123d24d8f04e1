#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace fernwick {

// How a file of a git project differs from its last commit: {diff (git's unified diff text),
// patch {oldFileName, newFileName, hunks [{oldStart, oldLines, newStart, newLines, lines}]}}.
// Nothing when the folder is no git project, the file is not in the last commit or is unchanged.
// Reads only; the project's index is not refreshed.
std::optional<nlohmann::json> git_file_diff(const std::filesystem::path &directory, const std::filesystem::path &file);

// The hunks of a unified diff text.
nlohmann::json parse_unified_hunks(const std::string &diff);

}  // namespace fernwick
