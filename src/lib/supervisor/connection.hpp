#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"
#include "supervisor/address.hpp"
#include "supervisor/health.hpp"
#include "supervisor/server_state.hpp"

// Decides once per start which agent server the workbench uses and publishes it.
namespace velmor::supervisor {

inline constexpr std::string_view engine_username = "fernwick";
inline constexpr std::chrono::seconds engine_start_limit{30};
inline constexpr std::chrono::milliseconds engine_stop_grace{2000};
// A start of the engine that never answers is tried this many times in a row before we give up.
inline constexpr int max_engine_restarts = 3;
// An engine that answered and ended within this time ended soon: one that keeps doing so is started
// again after a pause that doubles each time, from restart_pause up to restart_pause_limit.
inline constexpr std::chrono::seconds engine_soon_end{10};
inline constexpr std::chrono::seconds restart_pause_limit{30};
inline constexpr std::string_view engine_stopped_text = "The agent engine was stopped";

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
    // A free loopback port, whatever FERNWICK_PORT says (when the chosen one holds a stranger).
    std::function<framework::Result<std::uint32_t>()> free_port = free_loopback_port;
    // Whether nothing listens on the loopback port (an engine restart keeps its address then).
    std::function<bool(std::uint32_t)> port_free = loopback_port_free;
    // The engine ended on its own and runs again: the page needs the new password (any thread).
    std::function<void(const ServerReadyData &)> on_restarted;
    // The engine ended on its own and could not be started again; the text says so (any thread).
    std::function<void(const std::string &)> on_gave_up;
    std::function<bool(const std::string &url, const std::optional<EngineCredentials> &)> healthy =
        check_server_health;
    std::chrono::milliseconds start_limit = engine_start_limit;
    // The pause before starting again an engine that ended soon for the second time in a row.
    std::chrono::milliseconds restart_pause{1000};
    std::chrono::milliseconds debug_config_limit{10000};
    std::ostream *out = nullptr;  // the shell's standard output and error; nullptr: std::cout/cerr
    std::ostream *err = nullptr;
};

// One start of the engine: its handle, how it ended, and what to do when it ends.
struct EngineRun {
    std::mutex mutex;
    std::shared_ptr<framework::shell::Child> child;
    bool ended{false};
    std::optional<int> code;
    std::optional<int> signal;
    std::function<void()> on_end;

    bool has_ended();
    // Called once by the output reader when the process is gone.
    void finish(std::optional<int> exit_code, std::optional<int> exit_signal);
    // Runs `handler` when the engine ends, at once when it already has.
    void when_ended(std::function<void()> handler);
};

struct StartedEngine {
    ServerReadyData server;
    std::shared_ptr<EngineRun> run;
};

// Starts the engine with a fresh password on `port` and waits until it answers with it.
// The error text holds the engine's last output lines.
framework::Expected<StartedEngine, std::string> start_engine(const ConnectionDeps &deps,
                                                             const std::shared_ptr<LogState> &logs,
                                                             const std::shared_ptr<ServerState> &state,
                                                             std::uint32_t port);

// Watches a started engine: when it ends without being asked to, says how it ended and starts it
// again (same port when free, fresh password), updating the server-ready result each time. An
// engine that keeps ending soon after it answered is started again after growing pauses; when
// max_engine_restarts starts in a row never answer, the result becomes the error text.
void watch_engine(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                  const std::shared_ptr<ServerState> &state, std::uint32_t port, std::shared_ptr<EngineRun> run);

// A fresh engine password from the system's random source: 128 bits as 32 hex digits.
std::string make_engine_password();

// Finds or starts the agent server and sends the result through `sender` exactly once.
void setup_server_connection(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                             const std::shared_ptr<ServerState> &state, ReadySender sender);

// Starts the engine on `host`:`port` with the password, echoing and keeping its output.
framework::Result<std::shared_ptr<framework::shell::Child>> spawn_sidecar(const ConnectionDeps &deps,
                                                                          const std::shared_ptr<LogState> &logs,
                                                                          const std::string &host, std::uint32_t port,
                                                                          const std::string &password,
                                                                          std::shared_ptr<EngineRun> run = nullptr);

// Stops the engine the shell started (the whole process group) and says what happened.
void kill_sidecar(ServerState *state, std::ostream &out, std::ostream &err);

}  // namespace velmor::supervisor
