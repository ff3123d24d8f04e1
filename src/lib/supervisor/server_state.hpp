#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"

namespace velmor::supervisor {

// The agent server the workbench talks to.
struct ServerReadyData {
    std::string url;
    std::optional<std::string> password;  // the engine's password when the shell started it
};

framework::Json to_json(const ServerReadyData &data);

// Either the server or the error text that explains why there is none.
using ServerReadyResult = framework::Expected<ServerReadyData, std::string>;

inline constexpr std::string_view server_status_missing_text = "Failed to get server status";

// A result that any number of waiters receive, before or after it is set. A cell whose
// publisher is gone without publishing answers every waiter with "Failed to get server status".
// After an engine restart `update` replaces it, so later callers get the live server.
class ReadyCell {
public:
    using Waiter = std::function<void(const ServerReadyResult &)>;

    // The first call wins; later calls are ignored.
    void publish(ServerReadyResult result);
    void abandon();
    // Replaces a published result (publishes when there is none yet).
    void update(ServerReadyResult result);

    // Runs `waiter` at once when the result is known, else on the publishing thread later.
    void on_ready(Waiter waiter);
    // Blocks the calling worker until the result is known.
    ServerReadyResult wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ServerReadyResult> m_result;
    std::vector<Waiter> m_waiters;
};

// The sending end: publishes once; abandons the cell when dropped unsent.
class ReadySender {
public:
    explicit ReadySender(std::shared_ptr<ReadyCell> cell) : m_cell(std::move(cell)) {}
    ReadySender(ReadySender &&) = default;
    ReadySender &operator=(ReadySender &&) = default;
    ~ReadySender();

    void send(ServerReadyResult result);

private:
    std::shared_ptr<ReadyCell> m_cell;
};

// The last lines of the engine's output, kept for the start-up failure text.
class LogState {
public:
    static constexpr std::size_t max_entries = 200;

    void append(std::string entry);
    std::vector<std::string> entries() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_entries;
};

// The engine the shell started, and the one-time server-ready result.
class ServerState {
public:
    explicit ServerState(std::shared_ptr<ReadyCell> ready) : m_ready(std::move(ready)) {}

    void set_child(std::shared_ptr<framework::shell::Child> child);
    std::shared_ptr<framework::shell::Child> take_child();
    // Holds `child` unless the engine was stopped on request; false then (the caller stops it).
    bool adopt(std::shared_ptr<framework::shell::Child> child);
    // Lets go of `child` when it is the one held: true when it was, so its end was not asked for.
    bool release_if_held(const framework::shell::Child *child);
    // kill_sidecar: takes the engine out and keeps any restart from starting a new one.
    std::shared_ptr<framework::shell::Child> stop();
    bool stopped() const;
    const std::shared_ptr<ReadyCell> &ready() const { return m_ready; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<framework::shell::Child> m_child;
    bool m_stopped{false};
    std::shared_ptr<ReadyCell> m_ready;
};

}  // namespace velmor::supervisor
