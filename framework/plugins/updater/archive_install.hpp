#pragma once

#include <filesystem>

#include "framework/result.hpp"

namespace framework::updater {

// Replaces the program files in `install_dir` with those of a verified tar.gz archive. The
// archive may hold only regular files and folders with relative paths inside the folder. Each
// file is written and flushed beside the program, then renamed over the old one; the old files
// are kept until every rename has succeeded, and put back when one fails. Files the archive
// does not name are left alone.
Result<void> install_archive(const std::filesystem::path &archive, const std::filesystem::path &install_dir);

}  // namespace framework::updater
