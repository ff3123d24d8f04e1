#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/result.hpp"

// Reading and writing the JSON files the shell shares with the engine (credentials, agent
// configuration). Writes go to a temporary file in the same folder that is then renamed over
// the old one, so a crash or a full disk never leaves a half-written file behind.
namespace velmor::files {

// The file's text, or nothing when it does not exist. Other failures carry the system's message.
framework::Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path &file);

// Parses `text` as one JSON document whose root is an object or null. Anything else is an
// error, so a caller never mistakes a foreign file for an empty one and overwrites it.
framework::Result<framework::Json> parse_object_or_null(const std::string &text, std::string_view file_name);

// The written form of our JSON files: two-space indentation, keys in byte order, no final line feed.
framework::Result<std::string> to_pretty_text(const framework::Json &value);

// Replaces `file` with `text` through a temporary file and a rename. `mode` is the new file's
// permission bits; without it an existing file keeps its bits and a new one gets 0644.
framework::Result<void> write_atomically(const std::filesystem::path &file, const std::string &text,
                                         std::optional<unsigned> mode = std::nullopt);

// Creates `folder` and its missing parents; folders created here get `mode`.
framework::Result<void> create_folders(const std::filesystem::path &folder, unsigned mode);

// The system's message for errno `code`, as people see it.
std::string system_message(int code);

}  // namespace velmor::files
