#pragma once

// Finding files by name in a project.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fernwick::file_search {

// Fuzzy score of `path` for `query` (in lower case): lower is better; nullopt when the letters do
// not appear in order.
std::optional<int> fuzzy_score(const std::string &path, const std::string &query);

// Visits the entries below `root` (at most 200,000), without going into .git or node_modules,
// until `visit` answers false.
void walk(const std::filesystem::path &root, const std::function<bool(const std::filesystem::directory_entry &)> &visit);

}  // namespace fernwick::file_search
