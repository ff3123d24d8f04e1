#pragma once

#include <filesystem>

#include "framework/result.hpp"

// Where the managed environment lives: `<home>/.velmor/python-env`.
namespace velmor::python {

// HOME, else USERPROFILE; fails with "Cannot determine home directory".
framework::Result<std::filesystem::path> home_folder();

framework::Result<std::filesystem::path> python_env_path();
framework::Result<std::filesystem::path> python_binary_path();

// A path as text, with bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path &path);

}  // namespace velmor::python
