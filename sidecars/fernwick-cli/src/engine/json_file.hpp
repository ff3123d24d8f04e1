#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace fernwick::json_file {

enum class Privacy { Shared, Private };

// Reads a JSON object; a missing file gives `fallback`. A file that exists but does not hold a JSON
// object (or null) is an error, and callers never overwrite such a file.
Result<nlohmann::json> read_object(const std::filesystem::path &file, const nlohmann::json &fallback);

// Writes the document with two-space indentation and keys in byte order, through a temporary file in
// the same folder renamed over the old one. Private files get mode 0600 in a 0700 folder.
Result<Ok> write(const std::filesystem::path &file, const nlohmann::json &document, Privacy privacy);

}  // namespace fernwick::json_file
