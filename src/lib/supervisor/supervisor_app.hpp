#pragma once

#include "framework/invoke.hpp"
#include "supervisor/connection.hpp"

namespace framework {
class App;
}

// The supervisor wired to the running application: its facilities, its managed state.
namespace velmor::supervisor {

// Page events: the engine runs again with a new password (payload: ServerReadyData), or it could
// not be started again (payload: {"message": text}).
inline constexpr std::string_view server_restarted_event = "velmor://server-restarted";
inline constexpr std::string_view server_failed_event = "velmor://server-failed";

// The connection task's needs met by the application's store, child-process and dialog facilities.
ConnectionDeps make_connection_deps(framework::App &app);

// Manages an empty LogState. Main thread, before the window exists.
void manage_log_state(framework::App &app);

// Manages ServerState and starts the connection task on a thread of its own. Main thread.
void start_server_connection(framework::App &app);

// The command and the exit handling: stops the engine this process started.
void kill_sidecar(framework::App &app);

// Answers with the server-ready result once it is known; never holds a worker while waiting.
void ensure_server_ready(framework::App &app, std::function<void(framework::Result<framework::Json>)> answer);

// The published result for callers on a worker thread (the chat-app bridge): blocks until known.
ServerReadyResult wait_for_server(framework::App &app);

}  // namespace velmor::supervisor
