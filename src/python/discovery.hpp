#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"

// Finding a usable Python interpreter: the managed environment first, then the system's.
namespace velmor::python {

struct PythonStatus {
    bool installed{false};
    std::optional<std::string> python_path;
    std::optional<std::string> version;
    bool uv_available{false};
};

framework::OrderedJson to_json(const PythonStatus &status);

struct DiscoveryOptions {
    // Tried after what `which` finds for python3 and python.
    std::vector<std::filesystem::path> fixed_candidates{"/usr/local/bin/python3", "/opt/homebrew/bin/python3"};
    // A probed interpreter that hangs must not hold a worker thread for ever.
    std::chrono::milliseconds probe_limit{std::chrono::seconds(10)};
};

// Runs `path -c <one-liner>`; the "Python X.Y.Z" line, or nothing when it cannot run code.
std::optional<std::string> verify_python_usable(const std::filesystem::path &path, const DiscoveryOptions &options);

// The first line of `path --version` (standard output, else standard error), whatever its exit status.
std::optional<std::string> interpreter_version(const std::filesystem::path &path, const DiscoveryOptions &options);

// The first usable system interpreter and its version. `/usr/bin/python3` is never run.
std::optional<std::pair<std::string, std::string>> find_system_python(const DiscoveryOptions &options);

// The status with `uv_available` as given; fails only without a home directory.
framework::Result<PythonStatus> check_python_status(bool uv_available, const DiscoveryOptions &options);

}  // namespace velmor::python
