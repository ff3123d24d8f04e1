#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "supervisor/server_state.hpp"

// Relays the bot settings to the agent server's chat-platform gateways under /im. The shell keeps
// nothing here: every call waits for the server, makes one request and ends.
namespace velmor::im {

// Blocks until start-up has published the server (or failed to).
using ServerSource = std::function<supervisor::ServerReadyResult()>;

struct BridgeLimits {
    std::chrono::milliseconds connect{5'000};
    std::chrono::milliseconds total{30'000};
};

class Bridge {
public:
    explicit Bridge(ServerSource server, BridgeLimits limits = {}) : m_server(std::move(server)), m_limits(limits) {}

    // The status as a JSON object with the six platforms.
    framework::Result<framework::Json> get_status() const;
    // The server's configuration text, unchanged.
    framework::Result<framework::Json> get_config() const;
    framework::Result<framework::Json> set_config(const std::string &config) const;
    framework::Result<framework::Json> start_gateway(const std::string &platform) const;
    framework::Result<framework::Json> stop_gateway(const std::string &platform) const;
    framework::Result<framework::Json> stop_all_gateways() const;
    framework::Result<framework::Json> unbind_gateway(const std::string &platform) const;
    // The server's test report text, unchanged.
    framework::Result<framework::Json> test_gateway(const std::string &platform) const;
    // The server's WeChat login status text, unchanged.
    framework::Result<framework::Json> get_weixin_login_status() const;

private:
    enum class Answer { Nothing, Text, Status };
    struct Call {
        const char *method;
        std::string path;
        std::string prefix;
        std::string body_prefix;  // for a successful answer whose body fails
        Answer answer;
        std::optional<std::string> body;
    };

    framework::Result<framework::Json> run(const Call &call) const;
    framework::Result<framework::Json> platform_call(const char *action, const std::string &platform,
                                                     std::string prefix, std::string body_prefix, Answer answer) const;

    ServerSource m_server;
    BridgeLimits m_limits;
};

}  // namespace velmor::im
