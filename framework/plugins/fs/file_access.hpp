#pragma once

#include <filesystem>
#include <string>

#include "framework/json.hpp"
#include "framework/result.hpp"

// The file operations behind the page's fs commands; plain functions, safe on any thread.
namespace framework::fs_access {

Result<std::string> read_text_file(const std::filesystem::path &path);  // valid UTF-8
Result<std::string> read_file(const std::filesystem::path &path);       // the bytes
Result<Json> stat(const std::filesystem::path &path);
Result<Json> read_dir(const std::filesystem::path &path);
bool exists(const std::filesystem::path &path);
Result<void> write_file(const std::filesystem::path &path, const std::string &bytes);
Result<void> make_dir(const std::filesystem::path &path, bool recursive);

}  // namespace framework::fs_access
