/*
 * Settles which agent server is used: a stored URL first, then one named by the engine's
 * configuration, and otherwise an engine started here on a loopback port. A custom server must
 * answer a health check, and the person may retry or fall back to the local engine. A local engine
 * gets a fresh password, is polled until it answers with it and is then handed to watch_engine.
 * ServerState holds its process handle so that kill_sidecar can stop it, while EngineRun carries
 * the news of its end from the output reader to the code that waits for it.
 */
#include "supervisor/connection.hpp"

#include <iostream>
#include <sys/random.h>
#include <thread>

#include "files/utf8.hpp"
#include "supervisor/address.hpp"
#include "supervisor/log_line.hpp"

namespace velmor::supervisor {

using framework::shell::OutputEvent;
using framework::shell::OutputKind;

namespace {

std::ostream &out_of(const ConnectionDeps &deps) { return deps.out ? *deps.out : std::cout; }
std::ostream &err_of(const ConnectionDeps &deps) { return deps.err ? *deps.err : std::cerr; }

// Also true for an empty text, where the search finds nothing either.
bool blank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Each failure on the way gives no URL, so the caller goes on to the local engine instead of
// reporting an error.
std::optional<std::string> url_from_engine_config(const ConnectionDeps &deps)
{
    auto command = deps.engine_command("debug config");
    if (!command) {
        LogLine{err_of(deps)} << "Failed to read FW config: " << command.error().message << "\n";
        return std::nullopt;
    }
    // Its own session: a terminal never stops the login shell, and a time-out stops all it started.
    command->end_with_parent = true;
    // A hung "debug config" would keep the page waiting forever; past the limit it counts as no URL.
    auto completed = deps.run(*command, deps.debug_config_limit);
    if (!completed) {
        // A time-out is passed over in silence because it is an expected way to learn that there
        // is no URL; other failures are worth a line.
        if (completed.error().code != framework::ErrorCode::Timeout)
            LogLine{err_of(deps)} << "Failed to read FW config: " << completed.error().message << "\n";
        return std::nullopt;
    }
    auto config = read_engine_config(completed->stdout_text);
    if (!config)
        return std::nullopt;
    auto url = get_server_url_from_config(*config, out_of(deps));
    if (url)
        LogLine{out_of(deps)} << "Using custom server URL from config: " << *url << "\n";
    return url;
}

// A stored URL wins outright: "debug config" is not even run when there is one.
std::optional<std::string> custom_url(const ConnectionDeps &deps)
{
    if (auto stored = deps.stored_url()) {
        LogLine{out_of(deps)} << "Using desktop-specific custom URL: " << *stored << "\n";
        return stored;
    }
    return url_from_engine_config(deps);
}

// Asks the custom server until it answers or the person chooses the local server.
bool custom_server_answers(const ConnectionDeps &deps, const std::string &url)
{
    // There is no pause or limit on the tries here. ask_retry blocks until the person answers,
    // which sets the pace.
    for (;;) {
        if (deps.healthy(url, std::nullopt))
            return true;
        if (!deps.ask_retry(url))
            return false;
    }
}

bool port_taken_by_other_server(const ConnectionDeps &deps, std::uint32_t port)
{
    // The check goes out without credentials on purpose, since an answer to it is what gives a
    // foreign server away.
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (!deps.healthy(url, std::nullopt))
        return false;
    // Our engines never answer without their password, so this one belongs to someone else.
    LogLine{err_of(deps)} << "⚠️ A server on port " << port
                          << " answers without our password; it is not ours, so the engine starts on another port\n";
    return true;
}

ServerReadyResult spawn_local_server(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                                     const std::shared_ptr<ServerState> &state)
{
    auto port = deps.choose_port();
    if (!port)
        return port.error().message;
    // With port 4100 answering a stranger's way, `port` is replaced by the result of free_port,
    // for example 4200. That call can fail too, so the result is tested again before it is used.
    if (port_taken_by_other_server(deps, *port)) {
        port = deps.free_port();
        if (!port)
            return port.error().message;
    }

    auto started = start_engine(deps, logs, state, *port);
    if (!started)
        return started.error();
    // The watch begins only after the engine has answered; a failed start returns its error text
    // above and is not tried again from here.
    watch_engine(deps, logs, state, *port, started->run);
    return started->server;
}

}  // namespace

std::string make_engine_password()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, or fail when a signal interrupts it. The
    // loop keeps what has arrived and asks for the rest, so no byte is used before it has been
    // filled.
    while (filled < sizeof bytes) {
        ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (count > 0)
            filled += static_cast<std::size_t>(count);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string password;
    // The high half of each byte comes first: 0xAF becomes "af". Sixteen bytes thus give 32
    // characters.
    for (unsigned char byte : bytes) {
        password += digits[byte >> 4];
        password += digits[byte & 0xF];
    }
    return password;
}

// Stores the child in `state` before waiting for an answer. From then on another thread may stop
// the engine, so the failure path must first find out whether the child is still its own to end.
framework::Expected<StartedEngine, std::string> start_engine(const ConnectionDeps &deps,
                                                             const std::shared_ptr<LogState> &logs,
                                                             const std::shared_ptr<ServerState> &state,
                                                             std::uint32_t port)
{
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto password = make_engine_password();
    auto run = std::make_shared<EngineRun>();
    std::shared_ptr<framework::shell::Child> child;
    {
        // Held until the handle is stored, so an engine that ends at once is still recognised.
        std::lock_guard lock{run->mutex};
        auto spawned = spawn_sidecar(deps, logs, "127.0.0.1", port, password, run);
        if (!spawned)
            return spawned.error().message;
        child = run->child = *spawned;
    }
    // Stored at once, so an exit while the engine is still starting stops it too.
    if (!state->adopt(child)) {
        (void)child->terminate(engine_stop_grace);
        return std::string{engine_stopped_text};
    }

    EngineCredentials credentials{std::string{engine_username}, password};
    auto started = std::chrono::steady_clock::now();
    // Each round sleeps 10 ms before it asks, so an engine is never asked at the instant of its
    // start. The limit is tested between checks, which means that a slow health check can carry
    // the wait past start_limit. An engine that has ended breaks the loop at once instead of using
    // up the time.
    for (;;) {
        auto elapsed = std::chrono::steady_clock::now() - started;
        if (elapsed > deps.start_limit || run->has_ended())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (deps.healthy(url, credentials)) {
            // Measured again because the sleep and the check took time after the first reading.
            elapsed = std::chrono::steady_clock::now() - started;
            LogLine{out_of(deps)} << "Server ready after " << format_elapsed(elapsed) << "\n";
            return StartedEngine{ServerReadyData{url, password}, run};
        }
    }

    // The child is ended here only if the state still held it. Otherwise someone else has taken it
    // over, as kill_sidecar does, and stops it there.
    if (state->release_if_held(child.get()))
        (void)child->terminate(engine_stop_grace);
    std::string text = "Failed to spawn Velmor Server. Logs:\n";
    // The entries from the output reader already end in a line break, so they are joined without a
    // separator.
    for (const auto &entry : logs->entries())
        text += entry;
    return text;
}

framework::Result<std::shared_ptr<framework::shell::Child>> spawn_sidecar(const ConnectionDeps &deps,
                                                                          const std::shared_ptr<LogState> &logs,
                                                                          const std::string &host, std::uint32_t port,
                                                                          const std::string &password,
                                                                          std::shared_ptr<EngineRun> run)
{
    // The log tells whether the password is blank, never the password itself.
    LogLine{out_of(deps)} << "🔧 spawning sidecar on port " << port
                          << ", password empty: " << (blank(password) ? "true" : "false") << "\n";
    auto command = deps.engine_command("serve --hostname " + host + " --port " + std::to_string(port));
    if (!command)
        return command.error();
    if (!blank(password)) {
        LogLine{out_of(deps)} << "⚠️ Setting auth env vars (will cause CORS 401!)\n";
        command->env["FERNWICK_SERVER_USERNAME"] = std::string{engine_username};
        command->env["FERNWICK_SERVER_PASSWORD"] = password;
    } else {
        LogLine{out_of(deps)} << "✅ No auth - public mode\n";
    }
    // A session of its own: no controlling terminal to stop the login shell when the app runs in
    // one, a group that one signal stops, and an end together with the app however it ends.
    command->end_with_parent = true;

    // The reader runs for as long as the engine does, longer than this call, so it keeps pointers
    // to the streams and not a reference to `deps`. Both streams must outlive the engine; `logs`
    // and `run` are kept alive by their shared pointers.
    std::ostream *out = &out_of(deps);
    std::ostream *err = &err_of(deps);
    auto reader = [logs, out, err, run](const OutputEvent &event) {
        // The end of the process is passed on first, and the test below then drops the event
        // because it carries no output.
        if (event.kind == OutputKind::Terminated && run)
            run->finish(event.code, event.signal);
        if (event.kind != OutputKind::Stdout && event.kind != OutputKind::Stderr)
            return;
        auto text = files::lossy_utf8(event.line) + "\n";
        bool is_stdout = event.kind == OutputKind::Stdout;
        (is_stdout ? *out : *err) << text << std::flush;
        logs->append((is_stdout ? "[STDOUT] " : "[STDERR] ") + text);
    };
    auto child = deps.spawn(*command, reader);
    if (!child)
        return framework::Error{child.error().code, "Failed to spawn sidecar: " + child.error().message};
    return child;
}

void setup_server_connection(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                             const std::shared_ptr<ServerState> &state, ReadySender sender)
{
    // Either way out sends once: a custom server that answers returns from inside, and everything
    // else falls through to the local engine.
    if (auto url = custom_url(deps)) {
        if (custom_server_answers(deps, *url)) {
            LogLine{out_of(deps)} << "Connected to custom server: " << *url << "\n";
            // Done before the send, so whoever the result wakes finds the state already settled.
            state->set_child(nullptr);
            sender.send(ServerReadyData{*url, std::nullopt});
            return;
        }
    }
    sender.send(spawn_local_server(deps, logs, state));
}

void kill_sidecar(ServerState *state, std::ostream &out, std::ostream &err)
{
    (void)err;
    if (!state) {
        out << "Server not running\n" << std::flush;
        return;
    }
    // stop() hands the child over once. A second call gets nothing and reports the missing state,
    // so an engine is not terminated twice.
    auto child = state->stop();
    if (!child) {
        out << "Server state missing\n" << std::flush;
        return;
    }
    (void)child->terminate(engine_stop_grace);
    out << "Killed server\n" << std::flush;
}

}  // namespace velmor::supervisor
