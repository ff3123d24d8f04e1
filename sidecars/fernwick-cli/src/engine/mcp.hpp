#pragma once

#include "engine/config.hpp"
#include "engine/result.hpp"
#include "engine/tools.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fernwick::mcp {

// One JSON-RPC connection to an MCP server: a child speaking over its standard input and output, or
// a remote endpoint reached over streamable HTTP.
class Transport {
public:
    virtual ~Transport() = default;
    // Sends a request and waits for its answer's `result`; an error for a JSON-RPC error, a broken
    // connection or the time-out.
    // `abort`, when given and set, ends the wait early.
    virtual Result<nlohmann::json> request(const std::string &method, const nlohmann::json &params,
                                           std::chrono::milliseconds timeout,
                                           const std::atomic<bool> *abort = nullptr) = 0;
    virtual void notify(const std::string &method, const nlohmann::json &params) = 0;
    virtual void close() = 0;
    // Why the connection ended by itself (a local server exited: the last lines of its output);
    // nothing while it lasts or once `close` ended it.
    virtual std::optional<std::string> ended() const { return std::nullopt; }
};

// Starts `command` (argument vector) with `environment` added; its standard error is kept for the
// failure reason.
Result<std::unique_ptr<Transport>> start_stdio(const std::vector<std::string> &command,
                                               const std::map<std::string, std::string> &environment,
                                               const std::string &cwd);
// A remote server at `url`; `headers` go with every request. A 401 answer is `NeedsAuthError`.
std::unique_ptr<Transport> open_http(const std::string &url, const std::map<std::string, std::string> &headers);

struct ServerTool {
    std::string name;        // as the server names it
    std::string model_name;  // as the model sees it: "<server>_<tool>"
    nlohmann::json definition;
};

// The configured MCP servers (`mcp` in the configuration): started on `start`, reported by
// `status`, switched by `connect` and `disconnect`; the tools of the connected ones are offered
// to the model and called through `call`.
class Manager {
public:
    explicit Manager(ConfigStore &config);
    ~Manager();

    // Connects every enabled server in the background; `status` and `tools` wait for that round.
    void start();
    void shutdown();

    nlohmann::json status();
    // 404 for a name the configuration does not have; otherwise the outcome is in `status`.
    Result<Ok> connect(const std::string &name);
    Result<Ok> disconnect(const std::string &name);

    // Chat-completions tool definitions of every connected server.
    nlohmann::json tool_definitions();
    bool owns_tool(const std::string &model_name);
    // Runs a tool after asking for the permission named as the tool (the same rules as the
    // built-in tools: configuration, agent, session).
    Result<ToolResult> call(const std::string &model_name, const nlohmann::json &input, ToolContext &context);

private:
    struct Server {
        std::string status{"disabled"};
        std::string error;
        std::shared_ptr<Transport> transport;
        std::vector<ServerTool> tools;
        bool connecting{false};
    };

    nlohmann::json configured() const;
    // Marks connected servers whose connection ended by itself as failed with its reason; call with
    // m_mutex held. Their transports go to `closed`, to be closed without the lock.
    void notice_ended(std::vector<std::shared_ptr<Transport>> &closed);
    void connect_now(const std::string &name, const nlohmann::json &entry);
    void wait_initial();

    ConfigStore &m_config;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Server> m_servers;
    bool m_initial_done{false};
    bool m_started{false};
    std::thread m_starter;
};

// A name the chat-completions API accepts: letters, digits, "_" and "-", at most 64 characters.
std::string model_tool_name(const std::string &server, const std::string &tool);
// The text a tool answer's content items make for the model.
std::string content_text(const nlohmann::json &result);

}  // namespace fernwick::mcp
