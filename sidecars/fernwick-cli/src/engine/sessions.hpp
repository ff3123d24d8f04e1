#pragma once

#include "engine/config.hpp"
#include "engine/event_bus.hpp"
#include "engine/message_info.hpp"
#include "engine/pending_requests.hpp"
#include "engine/providers.hpp"
#include "engine/request_bodies.hpp"
#include "engine/result.hpp"
#include "engine/session_info.hpp"
#include "engine/snapshot.hpp"
#include "engine/tools.hpp"
#include "engine/turn_runner.hpp"
#include "engine/workspace.hpp"
#include "store/database.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fernwick {
namespace mcp {
class Manager;
}

struct PromptInput {
    std::string directory;
    std::string session_id;
    std::optional<std::string> message_id;
    std::optional<ModelChoice> model;
    std::string agent{"build"};
    std::optional<std::string> system;
    std::optional<std::string> variant;
    bool no_reply{false};
    nlohmann::json tools = nlohmann::json::object();
    nlohmann::json parts = nlohmann::json::array();
};

// Sessions, their messages and the agent turns that fill them. Every change is stored first and
// then published. Thread-safe; a prompt blocks its caller until its turn ends.
class SessionEngine {
public:
    SessionEngine(Database &database, EventBus &bus, ConfigStore &config, ProviderRegistry &providers,
                  Workspaces &workspaces);
    ~SessionEngine();

    Result<nlohmann::json> create(const std::string &directory, const bodies::SessionCreate &body);
    Result<nlohmann::json> get(const std::string &id);
    std::vector<nlohmann::json> list(const SessionQuery &query);
    Result<nlohmann::json> update(const std::string &id, const bodies::SessionUpdate &body);
    Result<Ok> remove(const std::string &id);
    Result<nlohmann::json> fork(const std::string &id, const std::optional<std::string> &message_id);
    Result<nlohmann::json> share(const std::string &id, bool shared, const std::string &server_url);
    Result<nlohmann::json> diff(const std::string &id, const std::optional<std::string> &message_id);
    Result<nlohmann::json> todos(const std::string &id);
    nlohmann::json status(const std::string &directory);

    Result<nlohmann::json> messages(const std::string &id, std::optional<std::size_t> limit);
    // The same list as JSON text, straight from the stored texts and in pieces (a long session's
    // listing costs its bytes and is sent as it is read): `listing` checks the session and finds
    // where the newest `limit` messages begin, `listing_piece` appends the next piece.
    Result<ListingCursor> listing(const std::string &id, std::optional<std::size_t> limit);
    Result<Ok> listing_piece(ListingCursor &cursor, std::size_t bytes, std::string &out)
    {
        return m_database.listing_piece(cursor, bytes, out);
    }
    Result<nlohmann::json> message(const std::string &session_id, const std::string &message_id);
    Result<Ok> delete_part(const std::string &session_id, const std::string &message_id, const std::string &part_id);
    Result<nlohmann::json> update_part(const std::string &session_id, const std::string &message_id,
                                       const std::string &part_id, records::Part part);

    // Answers of turns that run on the turn runner; called once, from a runner thread (or at
    // once with the error when the turn could not be queued).
    using Done = std::function<void(Result<nlohmann::json>)>;

    // `stops_when_queued` is the session's Stop count when the turn was queued: a Stop since then
    // ends the turn before it calls the model (its prompt is still kept).
    Result<nlohmann::json> prompt(PromptInput input, std::optional<std::uint64_t> stops_when_queued = std::nullopt);
    Result<Ok> prompt_async(PromptInput input);
    // Queues the turn and answers `done` when it ends; an error when it cannot be queued.
    Result<Ok> prompt_later(PromptInput input, Done done);
    Result<Ok> shell_later(const std::string &session_id, const std::string &command, const std::string &agent,
                           const std::optional<ModelChoice> &model, Done done);
    Result<Ok> summarize_later(const std::string &session_id, const std::optional<ModelChoice> &model, Done done);
    // Gives every assistant message left without an end (the server stopped mid-turn) an
    // "Interrupted" error, and its unfinished tool parts an error; all sessions when empty.
    void close_interrupted(const std::string &session_id = {}, const std::string &message = "Interrupted");
    Result<nlohmann::json> shell(const std::string &session_id, const std::string &command, const std::string &agent,
                                 const std::optional<ModelChoice> &model,
                                 std::optional<std::uint64_t> stops_when_queued = std::nullopt);
    Result<Ok> summarize(const std::string &session_id, const std::optional<ModelChoice> &model);
    Result<Ok> abort(const std::string &session_id);
    Result<nlohmann::json> revert(const std::string &session_id, const std::string &message_id,
                                  const std::optional<std::string> &part_id);
    Result<nlohmann::json> unrevert(const std::string &session_id);

    std::vector<nlohmann::json> pending_permissions(const std::string &directory);
    std::vector<nlohmann::json> pending_questions(const std::string &directory);
    Result<Ok> respond_permission(const std::string &session_id, const std::string &permission_id,
                                  const std::string &response);
    Result<Ok> reply_question(const std::string &request_id, const nlohmann::json &answers);
    Result<Ok> reject_question(const std::string &request_id);

    // Ends every running turn and pending request; used when the server stops.
    void shutdown();
    // Where the work-tree snapshots are kept (the engine's data folder by default).
    void set_snapshot_folder(const std::filesystem::path &folder);
    // The MCP servers whose tools turns offer besides the built-in ones.
    void set_mcp(mcp::Manager *manager) { m_mcp = manager; }

private:
    struct Run {
        std::atomic<bool> abort{false};
        std::mutex mutex;
        std::condition_variable changed;
        bool ended{false};
    };
    // Ends a registered run on every exit path of its turn: unregisters it, publishes idle when
    // the turn did not, and wakes whoever waits for its end.
    struct RunEnd {
        SessionEngine &engine;
        std::string session_id;
        std::string directory;
        std::shared_ptr<Run> run;
        ~RunEnd();
    };
    // Queues `work`, which is given the session's Stop count at the time it was queued.
    Result<Ok> later(const std::string &session_id,
                     std::function<Result<nlohmann::json>(std::uint64_t stops_when_queued)> work, Done done,
                     bool busy = true);
    // True when the session was stopped after its Stop count was `stops_when_queued`; call with m_mutex held.
    bool stopped_since(const std::string &session_id, std::optional<std::uint64_t> stops_when_queued) const;
    // Hands memory freed by finished turns back to the system, at most every few seconds.
    void release_memory();
    std::atomic<std::int64_t> m_last_release{0};
    using Pending = PendingRequests::Request;
    struct Turn;

    // The stored session, read once from the store.
    std::optional<records::SessionInfo> load_session(const std::string &id);
    Result<records::SessionInfo> require_session(const std::string &id);
    // Store, then publish; gives the record as stored, or an error (and nothing published) when the
    // store refused the write.
    Result<nlohmann::json> save_session(const records::SessionInfo &info, const char *event);
    Result<Ok> save_message(const std::string &directory, const nlohmann::json &info);
    Result<Ok> save_part(const std::string &directory, const nlohmann::json &part, const std::string &delta = {});
    void set_status(const std::string &session_id, const std::string &directory, const std::string &type);
    // A status other than busy and idle (a provider retry: {type "retry", attempt, message, next}).
    void set_status_value(const std::string &session_id, const std::string &directory, const nlohmann::json &status);
    Result<Ok> drop_reverted(records::SessionInfo &session);
    Result<nlohmann::json> store_user_message(PromptInput &input, records::SessionInfo &session);
    // A message that only adds text to the conversation (`noReply`): stored on the calling thread.
    Result<nlohmann::json> store_only(PromptInput input);
    Result<nlohmann::json> run_turn(const records::SessionInfo &session, const nlohmann::json &user_message,
                                    const PromptInput &input, const std::shared_ptr<Run> &run);
    void finish_turn_summary(const records::SessionInfo &session, const std::string &user_message_id);
    nlohmann::json compute_diffs(const std::string &session_id, const std::optional<std::string> &user_message_id,
                                 const std::string &root);

    Result<Ok> ask_permission(const records::SessionInfo &session, const std::shared_ptr<Run> &run,
                              const std::string &message_id, const std::string &call_id, const std::string &permission,
                              const std::vector<std::string> &patterns, const nlohmann::json &metadata,
                              const std::string &agent);
    Result<nlohmann::json> ask_questions(const records::SessionInfo &session, const std::shared_ptr<Run> &run,
                                         const std::string &message_id, const std::string &call_id,
                                         const nlohmann::json &questions);
    // Asks the "doom_loop" permission (bound to no tool call) when the last calls of the turn
    // are the same call three times in a row.
    Result<Ok> check_doom_loop(const records::SessionInfo &session, const std::shared_ptr<Run> &run,
                               const std::string &agent, const std::vector<std::string> &recent_calls,
                               const std::string &tool, const nlohmann::json &input);
    // The task tool: runs `input.prompt` with a subagent in a child session and reports its progress.
    Result<ToolResult> run_task(const records::SessionInfo &parent, const ModelChoice &model,
                                const nlohmann::json &input, ToolContext &context);
    std::vector<std::string> subagent_names();

    // Work-tree snapshots (session_snapshots.cpp).
    struct PatchRecord {
        std::string message_id;
        std::string parent_id;  // the user message of the turn
        std::string part_id;
        std::string from;
        std::string to;
        std::vector<std::string> files;
    };
    std::optional<std::string> snapshot_track(const std::string &directory);
    std::optional<nlohmann::json> save_patch(const std::string &directory, const std::string &session_id,
                                             const std::string &message_id, const std::string &from,
                                             const std::string &to);
    std::vector<PatchRecord> patch_records(const std::string &session_id);
    // Diffs from the snapshots; nothing when the session has none (the change records serve then).
    std::optional<nlohmann::json> snapshot_diffs(const records::SessionInfo &session,
                                                 const std::optional<std::string> &user_message_id);
    std::optional<records::SessionInfo> snapshot_revert(const records::SessionInfo &session,
                                                        const std::string &message_id,
                                                        const std::optional<std::string> &part_id);
    void snapshot_unrevert(records::SessionInfo &session);
    // The session's changes as they stand at its revert point (all of them without one), with its
    // counts set to match, so that its list row and change count agree with its diff after an undo.
    nlohmann::json recount_changes(records::SessionInfo &session);
    void publish_session_diff(const records::SessionInfo &session, const nlohmann::json &diffs);

    // Compaction (compaction.cpp): an assistant message with `summary` true answering `parent_id`.
    Result<records::MessageInfo> compact_session(const records::SessionInfo &session, const std::string &parent_id,
                                                 const ModelChoice &choice, bool automatic,
                                                 const std::shared_ptr<Run> &run);
    // Registers a request, announces it with `asked_event`, waits for its answer (nothing when the run
    // stops first) and forgets it again.
    std::optional<nlohmann::json> ask(const std::shared_ptr<Pending> &pending, const std::shared_ptr<Run> &run,
                                      const char *asked_event);
    std::string permission_rule(const records::SessionInfo &session, const std::string &permission,
                                const std::string &agent);

    std::shared_ptr<TurnLock> session_lock(const std::string &id);

    Database &m_database;
    EventBus &m_bus;
    ConfigStore &m_config;
    ProviderRegistry &m_providers;
    mcp::Manager *m_mcp{nullptr};
    Workspaces &m_workspaces;
    std::unique_ptr<Snapshots> m_snapshots;
    PendingRequests m_pending;

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Run>> m_runs;        // session id -> running turn
    std::map<std::string, std::set<std::string>> m_always;     // session id -> permissions allowed for the session
    std::map<std::string, std::shared_ptr<TurnLock>> m_locks;  // session id -> one turn at a time
    std::map<std::string, std::string> m_busy;                 // session id -> directory
    std::map<std::string, nlohmann::json> m_status_detail;     // session id -> status while not plainly busy
    std::set<std::string> m_told_unknown_context;              // sessions told that their model's window is unknown
    std::vector<std::thread> m_background;
    std::set<std::string> m_removing;              // sessions being deleted: no new turns
    std::map<std::string, std::uint64_t> m_stops;  // session id -> Stops so far (queued turns compare)
    bool m_stopping{false};
    // Turns run side by side up to 32; more wait (one session's turns always in order).
    std::unique_ptr<TurnRunner> m_runner{std::make_unique<TurnRunner>(32, 1024)};
};

}  // namespace fernwick
