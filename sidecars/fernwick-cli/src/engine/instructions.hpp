#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fernwick {

// Instruction files (AGENTS.md, else CLAUDE.md) in the folders from `file`'s folder up to, but
// not including, `root` (the root's own file is part of the system prompt). Each is returned once
// per `seen` set, which it updates: {path relative to root, text}.
std::vector<std::pair<std::string, std::string>> instructions_near(const std::filesystem::path &root,
                                                                   const std::filesystem::path &file,
                                                                   const std::shared_ptr<std::set<std::string>> &seen);

}  // namespace fernwick
