#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"

// Runs the shipped package manager `uv` with the product's download mirrors.
namespace velmor::python {

struct UvSettings {
    std::string program;                // the uv executable
    std::string python_install_mirror;  // UV_PYTHON_INSTALL_MIRROR
    std::string index_url;              // UV_INDEX_URL
};

// The app's settings: the sidecar beside the executable and the built-in mirrors.
UvSettings default_uv_settings();

// Called with the running uv process, so a cancel can stop it (and everything it started).
using ChildStarted = std::function<void(const std::shared_ptr<framework::shell::Child> &)>;

class UvRunner {
public:
    explicit UvRunner(UvSettings settings);

    // Runs uv with `args` (each passed as it is, never through a shell) to its end. Answers its
    // standard output, or "uv command failed: " and its standard error. Blocks the calling thread.
    framework::Result<std::string> run(const std::vector<std::string> &args, const ChildStarted &started = {}) const;

    // `uv --version` succeeded. Never fails.
    bool available() const;

    const UvSettings &settings() const { return m_settings; }

private:
    UvSettings m_settings;
};

}  // namespace velmor::python
