/*
 * Connects the supervisor to the application object. Starting the connection registers a
 * ServerState and hands the sending end of its ready cell to a detached thread, which runs the
 * setup with callbacks built on the application's facilities. Requests for the server then look up
 * that state and either register a callback or block on the cell. A request made before the state
 * is registered gets the "missing status" error at once instead of waiting.
 */
#include "supervisor/supervisor_app.hpp"

#include <iostream>
#include <thread>

#include "cli/command_builder.hpp"
#include "framework/app.hpp"
#include "framework/plugins/dialog.hpp"
#include "supervisor/address.hpp"
#include "supervisor/default_server_url.hpp"

namespace velmor::supervisor {

// The callbacks hold the application by reference and are used from a detached thread, so the
// application must outlive that use.
ConnectionDeps make_connection_deps(framework::App &app)
{
    ConnectionDeps deps;
    deps.stored_url = [&app]() -> std::optional<std::string> {
        auto stored = get_default_server_url(app);
        // A failed read of the setting counts the same as no configured URL.
        return stored ? *stored : std::nullopt;
    };
    deps.engine_command = [&app](const std::string &args) { return cli::create_command(app, args); };
    deps.run = [](const framework::shell::CommandSpec &spec, std::chrono::milliseconds limit) {
        return framework::shell::run(spec, limit);
    };
    deps.spawn = [](const framework::shell::CommandSpec &spec,
                    std::function<void(const framework::shell::OutputEvent &)> reader) {
        return framework::shell::spawn(spec, std::move(reader));
    };
    deps.ask_retry = [&app](const std::string &url) {
        framework::dialog::MessageOptions options;
        options.title = "Connection Failed";
        options.message = "Could not connect to configured server:\n" + url +
                          "\n\nWould you like to retry or start a local server instead?";
        options.kind = framework::dialog::Kind::Warning;
        options.ok_label = "Retry";
        options.cancel_label = "Start Local";
        return framework::dialog::blocking_message(app, options);
    };
    deps.choose_port = get_sidecar_port;
    // The payload comes from the same to_json as the answer of ensure_server_ready, so the page
    // sees one shape in both places.
    deps.on_restarted = [&app](const ServerReadyData &server) { app.emit(server_restarted_event, to_json(server)); };
    deps.on_gave_up = [&app](const std::string &text) {
        // Emitted before the dialog, which blocks; the other way round, the page would learn of
        // the failure only after the user closed it.
        app.emit(server_failed_event, framework::Json{{"message", text}});
        framework::dialog::MessageOptions options;
        options.title = "Agent engine stopped";
        options.message = text;
        options.kind = framework::dialog::Kind::Error;
        (void)framework::dialog::blocking_message(app, options);
    };
    return deps;
}

void manage_log_state(framework::App &app)
{
    app.manage<LogState>(std::make_shared<LogState>());
}

void start_server_connection(framework::App &app)
{
    auto cell = std::make_shared<ReadyCell>();
    auto state = std::make_shared<ServerState>(cell);
    // Registered before the thread starts, so a request arriving while the connection is still
    // being made finds the cell to wait on.
    app.manage<ServerState>(state);
    auto logs = app.state<LogState>();
    // Covers a start without an earlier manage_log_state; otherwise the log already registered is
    // shared with the task.
    if (!logs) {
        logs = std::make_shared<LogState>();
        app.manage<LogState>(logs);
    }
    // Its own thread: the task may wait on a dialog or for 30 s on the engine, and must not hold
    // a worker that page commands need meanwhile.
    std::thread([deps = make_connection_deps(app), logs, state, sender = ReadySender{cell}]() mutable {
        // The sender is moved along with the task. If the setup drops it without sending, its
        // destructor publishes the missing-status error and the waiting requests are answered.
        setup_server_connection(deps, logs, state, std::move(sender));
    }).detach();
}

void kill_sidecar(framework::App &app)
{
    auto state = app.state<ServerState>();
    kill_sidecar(state.get(), std::cout, std::cerr);
}

void ensure_server_ready(framework::App &app, std::function<void(framework::Result<framework::Json>)> answer)
{
    auto state = app.state<ServerState>();
    if (!state) {
        answer(framework::Error{framework::ErrorCode::Unavailable, std::string{server_status_missing_text}});
        return;
    }
    // Runs at once on this thread when the result is known, otherwise later on the publishing
    // thread, so the answer callback must cope with either. It is moved into the waiter because it
    // may outlive this call.
    state->ready()->on_ready([answer = std::move(answer)](const ServerReadyResult &result) {
        if (result)
            answer(to_json(*result));
        else
            answer(framework::Error{framework::ErrorCode::Unavailable, result.error()});
    });
}

ServerReadyResult wait_for_server(framework::App &app)
{
    auto state = app.state<ServerState>();
    if (!state)
        return std::string{server_status_missing_text};
    // Blocks without a time limit, so calling it on the thread that has to publish the result
    // would deadlock.
    return state->ready()->wait();
}

}  // namespace velmor::supervisor
