#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"
#include "python/discovery.hpp"
#include "python/uv_runner.hpp"

// Building, extending and removing the managed environment with uv.
namespace velmor::python {

// The shell event that carries a set-up's steps to the page.
inline constexpr std::string_view progress_event = "python-setup-progress";

struct SetupProgress {
    std::string stage;
    std::string message;
    double progress{0.0};
    bool done{false};
    std::optional<std::string> error;
};

framework::OrderedJson to_json(const SetupProgress &progress);

using EmitProgress = std::function<void(const SetupProgress &)>;

// One per application. Every member blocks its (worker) thread while uv runs; any thread.
class PythonEnvironment {
public:
    PythonEnvironment(UvSettings uv, DiscoveryOptions discovery);

    framework::Result<PythonStatus> check_status() const;

    // Installs Python, creates the environment and its base packages, and verifies the managed
    // interpreter. One set-up at a time; a cancel ends it with an error.
    framework::Result<PythonStatus> setup(const EmitProgress &emit);

    // "Installed: a, b". Specifications that look like options are refused.
    framework::Result<std::string> install_packages(const std::vector<std::string> &packages) const;

    // Stops a running set-up (its uv and installers), waits for it to end, removes the environment
    // and emits the cancelled step.
    framework::Result<void> cancel(const EmitProgress &emit);

private:
    bool begin_setup();
    void end_setup();
    bool cancel_requested() const;
    void attach(const std::shared_ptr<framework::shell::Child> &child);
    framework::Result<std::string> step(const std::vector<std::string> &args);
    framework::Result<PythonStatus> verify() const;

    UvRunner m_uv;
    DiscoveryOptions m_discovery;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_running{false};
    bool m_cancel_requested{false};
    std::shared_ptr<framework::shell::Child> m_child;
};

}  // namespace velmor::python
