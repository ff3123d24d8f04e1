#pragma once

#include "engine/background_tasks.hpp"
#include "engine/event_bus.hpp"
#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fernwick {

// Pseudo-terminals running the user's shell in a project folder. Output is kept (the last part of
// it) for clients that connect later and fanned out to every connected client.
class PtyManager {
public:
    using Send = std::function<void(std::string)>;
    // How a client's connection ends: the program is gone and it has had all its output, or the
    // client was dropped and missed output.
    enum class Ending { exited, dropped };
    using Close = std::function<void(Ending)>;
    using Backlog = std::function<std::size_t()>;
    // A client with more output than this waiting to be sent holds the program back.
    static constexpr std::size_t max_client_backlog = 256 * 1024;
    // A client held behind that long while another client keeps up is dropped, and the program goes
    // on for the others. A client alone (or with others behind too) holds the program as long as its
    // connection lasts.
    static constexpr std::chrono::seconds max_client_stall{6};
    static constexpr std::size_t scrollback_bytes = 256 * 1024;
    // Output goes to clients in pieces of at most this size. A piece of `bulk_piece_bytes` or more
    // waits up to `bulk_gather_time` for what follows; a smaller one goes out as soon as it is read.
    static constexpr std::size_t max_piece_bytes = 64 * 1024;
    static constexpr std::size_t bulk_piece_bytes = 2 * 1024;
    static constexpr std::chrono::milliseconds bulk_gather_time{4};

    explicit PtyManager(EventBus &bus);
    ~PtyManager();

    Result<nlohmann::json> create(const std::string &directory, const nlohmann::json &body);
    std::vector<nlohmann::json> list(const std::string &directory);
    Result<nlohmann::json> get(const std::string &id);
    Result<nlohmann::json> update(const std::string &id, const nlohmann::json &body);
    Result<Ok> remove(const std::string &id);

    // Sends the kept output (all of it, or only what follows byte `replay_from` of the terminal's
    // output), then every new piece; returns a token for `detach`.
    // `backlog` tells how much of what was sent the client has not taken yet.
    Result<std::uint64_t> attach(const std::string &id, Send send, Close close,
                                 std::optional<std::uint64_t> replay_from = std::nullopt, Backlog backlog = {});
    void detach(const std::string &id, std::uint64_t token);
    void write(const std::string &id, const std::string &data);

    void shutdown();

private:
    struct Terminal;
    std::shared_ptr<Terminal> find(const std::string &id);
    void read_loop(std::shared_ptr<Terminal> terminal);
    bool wait_for_clients(Terminal &terminal);

    EventBus &m_bus;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Terminal>> m_terminals;
    // Closing a terminal waits for its program to leave; that runs beside the caller and is joined at shutdown.
    BackgroundTasks m_closers;
};

}  // namespace fernwick
