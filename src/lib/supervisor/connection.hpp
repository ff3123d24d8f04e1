#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"
#include "supervisor/health.hpp"
#include "supervisor/server_state.hpp"

// Decides once per start which agent server the workbench uses and publishes it.
namespace velmor::supervisor {

inline constexpr std::string_view engine_username = "fernwick";
inline constexpr std::chrono::seconds engine_start_limit{30};
inline constexpr std::chrono::milliseconds engine_stop_grace{2000};

// What the connection task needs from the application; tests hand in their own pieces.
struct ConnectionDeps {
    // The stored default server URL (`defaultServerUrl`); failures count as none.
    std::function<std::optional<std::string>()> stored_url;
    // The prepared engine command for an argument string ("debug config", "serve ...").
    std::function<framework::Result<framework::shell::CommandSpec>(const std::string &args)> engine_command;
    // Runs a command to completion with a time limit.
    std::function<framework::Result<framework::shell::Completed>(const framework::shell::CommandSpec &,
                                                                 std::chrono::milliseconds)> run;
    // Starts a command, delivering its output line by line.
    std::function<framework::Result<std::shared_ptr<framework::shell::Child>>(
        const framework::shell::CommandSpec &, std::function<void(const framework::shell::OutputEvent &)>)> spawn;
    // The "Connection Failed" dialog: true for "Retry". Blocks the calling worker.
    std::function<bool(const std::string &url)> ask_retry;
    std::function<framework::Result<std::uint32_t>()> choose_port;
    std::function<bool(const std::string &url, const std::optional<EngineCredentials> &)> healthy =
        check_server_health;
    std::chrono::milliseconds start_limit = engine_start_limit;
    std::chrono::milliseconds debug_config_limit{10000};
    std::ostream *out = nullptr;  // the shell's standard output and error; nullptr: std::cout/cerr
    std::ostream *err = nullptr;
};

// A fresh engine password from the system's random source: 128 bits as 32 hex digits.
std::string make_engine_password();

// Finds or starts the agent server and sends the result through `sender` exactly once.
void setup_server_connection(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                             const std::shared_ptr<ServerState> &state, ReadySender sender);

// Starts the engine on `host`:`port` with the password, echoing and keeping its output.
framework::Result<std::shared_ptr<framework::shell::Child>> spawn_sidecar(const ConnectionDeps &deps,
                                                                          const std::shared_ptr<LogState> &logs,
                                                                          const std::string &host, std::uint32_t port,
                                                                          const std::string &password);

// Stops the engine the shell started (the whole process group) and says what happened.
void kill_sidecar(ServerState *state, std::ostream &out, std::ostream &err);

}  // namespace velmor::supervisor
