#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace framework::deep_link::detail {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

// Keeps the deep links of the first launch and hands on those of later launches.
class DeepLinkPlugin final : public Plugin {
public:
    std::string_view name() const override { return "deep-link"; }
    Result<void> initialize(App &app, const Json &settings) override;
    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override;

    // A later launch's arguments (from the single-instance hand-over). Main thread.
    void deliver(App &app, const std::vector<std::string> &args);

private:
    std::vector<std::string> m_schemes;
    std::vector<std::string> m_current;
};

// A program path as one quoted argument of a desktop entry's Exec key.
std::string exec_argument(const std::string &path);

// The arguments this process was started with, the program first.
std::vector<std::string> launch_arguments();

}  // namespace framework::deep_link::detail
