#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fernwick::paths {

// The user's home folder ($HOME), or the process's own folder when HOME is unset.
std::filesystem::path home();
// $HOME/.config/velmor: the engine configuration file and the skill folder live here.
std::filesystem::path config_dir();
std::filesystem::path config_file();
std::filesystem::path skill_dir();
// $XDG_DATA_HOME/velmor (default ~/.local/share/velmor): credentials and the session database.
std::filesystem::path data_dir();
std::filesystem::path auth_file();
std::filesystem::path state_dir();

// Creates the folder (and parents) with mode 0700 for the parts this call creates.
bool ensure_private_dir(const std::filesystem::path &dir);

// Resolves `requested` (relative to `root`, or absolute) and returns it only when the resolved
// path, symbolic links followed, stays inside `root`. A path that does not exist yet is resolved
// through its nearest existing parent.
std::optional<std::filesystem::path> confine(const std::filesystem::path &root, const std::string &requested);

// Path of `path` relative to `root` with forward slashes, "" for the root itself.
std::string relative(const std::filesystem::path &root, const std::filesystem::path &path);

}  // namespace fernwick::paths
