#pragma once

#include <string>
#include <vector>

// The uv command lines Velmor runs, done with the system's CPython, its venv module and pip.
namespace uv_stand_in {

// `uv python install <version>`
int python_install(const std::vector<std::string> &args);
// `uv venv <path> --python <version> [--clear]`
int venv(const std::vector<std::string> &args);
// `uv pip install --python <environment> <package>...`
int pip_install(const std::vector<std::string> &args);

}  // namespace uv_stand_in
