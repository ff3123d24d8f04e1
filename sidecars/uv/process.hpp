#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Starting the Python programs the stand-in hands its work to.
namespace uv_stand_in {

struct Captured {
    int code{-1};
    std::string out;
};

// Runs `argv` with our standard output and error; answers its exit code (128 + signal when killed).
// The child's environment is ours without the variables starting with `drop_prefix`, plus `extra_env`.
int run_inherited(const std::vector<std::string> &argv, const std::map<std::string, std::string> &extra_env = {},
                  const std::string &drop_prefix = {});

// Runs `argv` and collects its standard output; standard error passes through.
std::optional<Captured> run_captured(const std::vector<std::string> &argv);

bool is_executable(const std::string &path);

}  // namespace uv_stand_in
