#pragma once

#include "engine/result.hpp"
#include "store/conversation_cache.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace fernwick {

// One change of one file by a tool, with the whole text before and after (nullopt: absent).
struct FileChange {
    std::string session_id;
    std::string user_message_id;
    std::string assistant_message_id;
    std::string path;  // absolute
    std::optional<std::string> before;
    std::optional<std::string> after;
};

// Where a listing of a session's messages stands between its pieces.
struct ListingCursor {
    std::string session_id;
    std::string from;       // the first message listed (empty: the oldest)
    std::string after;      // the last message listed so far (empty: none yet)
    std::size_t remaining;  // messages still to list
    bool begun{false};      // the list's opening bracket is written
    bool done{false};       // the closing bracket is written
};

struct SessionQuery {
    std::string directory;
    bool roots_only{false};
    std::optional<double> start;
    std::string search;
    std::optional<std::size_t> limit;
};

// Sessions, messages, parts, to-dos, file changes, projects and worktrees in one SQLite file
// (WAL). Records are kept as their JSON text; the columns beside them serve the queries.
// Thread-safe: one connection, used under the object's mutex; values are always bound. Every
// write reports whether the store kept it (a full disk, a read-only file, a locked database).
class Database {
public:
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path &file);
    ~Database();

    Result<Ok> put_session(const nlohmann::json &info);
    std::optional<nlohmann::json> session(const std::string &id);
    std::vector<nlohmann::json> sessions(const SessionQuery &query);
    std::vector<nlohmann::json> children(const std::string &id);
    Result<Ok> delete_session(const std::string &id);

    Result<Ok> put_message(const nlohmann::json &info);
    std::optional<nlohmann::json> message(const std::string &id);
    // The newest `limit` messages (all when nullopt), oldest first, each {info, parts}.
    std::vector<nlohmann::json> messages(const std::string &session_id, std::optional<std::size_t> limit);
    // Every message of the session with only the parts a conversation sent to a model holds (text,
    // file, agent, tool, compaction), oldest first. Sessions in use are answered from memory,
    // kept equal to the store by every write, so a turn does not read its whole session again.
    std::vector<StoredItem> conversation(const std::string &session_id);
    // What the conversation memory holds (sessions, bytes of stored text), for tests and measures.
    std::pair<std::size_t, std::size_t> conversation_memory();
    // The same list as JSON text, joined from the stored texts without parsing them: its cost
    // follows the bytes it holds, not the number of rows.
    Result<std::string> messages_text(const std::string &session_id, std::optional<std::size_t> limit);
    // The same text in pieces, so a long listing is sent as it is read and the store is held only
    // while a piece is read: `listing_start` finds where the newest `limit` messages begin, each
    // `listing_piece` appends the messages that follow (at least one, up to about `bytes` of text)
    // to `out`. The pieces joined are the list; a message written between two pieces is listed
    // when it comes after the last one listed.
    ListingCursor listing_start(const std::string &session_id, std::optional<std::size_t> limit);
    Result<Ok> listing_piece(ListingCursor &cursor, std::size_t bytes, std::string &out);
    Result<Ok> delete_message(const std::string &id);
    // Assistant messages without a completion time (of one session, or all when empty).
    std::vector<nlohmann::json> unfinished_messages(const std::string &session_id = {});
    // Part rows read by `messages` since the database was opened (a measure of its cost).
    std::size_t parts_read() const { return m_parts_read; }

    Result<Ok> put_part(const nlohmann::json &part);
    std::optional<nlohmann::json> part(const std::string &id);
    std::vector<nlohmann::json> parts(const std::string &message_id);
    // A session's parts of one type (patch, …), oldest first, without reading the others.
    std::vector<nlohmann::json> parts_of_type(const std::string &session_id, const std::string &type);
    Result<Ok> delete_part(const std::string &id);

    Result<Ok> put_todos(const std::string &session_id, const nlohmann::json &todos);
    nlohmann::json todos(const std::string &session_id);

    Result<Ok> add_change(const FileChange &change);
    std::vector<FileChange> changes(const std::string &session_id);
    Result<Ok> delete_changes_from(const std::string &session_id, const std::string &user_message_id);

    Result<Ok> put_project(const nlohmann::json &project);
    std::optional<nlohmann::json> project(const std::string &id);
    std::vector<nlohmann::json> projects();

    Result<Ok> add_worktree(const std::string &project_id, const std::string &directory, const std::string &branch);
    Result<Ok> remove_worktree(const std::string &project_id, const std::string &directory);
    std::vector<std::string> worktrees(const std::string &project_id);
    std::optional<std::string> worktree_branch(const std::string &project_id, const std::string &directory);

    // Several writes as one transaction: `work` returns Result<Ok>; all of them are kept, or none
    // when it fails or throws.
    template <typename F>
    Result<Ok> batch(F &&work)
    {
        auto lock = guard();
        if (auto begun = exec("BEGIN IMMEDIATE"); !begun)
            return begun;
        Result<Ok> outcome = Ok{};
        try {
            outcome = work();
        } catch (...) {
            rollback();
            throw;
        }
        if (!outcome) {
            rollback();
            return outcome;
        }
        if (auto committed = exec("COMMIT"); !committed) {
            rollback();
            return committed;
        }
        return Ok{};
    }

private:
    explicit Database(sqlite3 *db);
    Result<Ok> exec(const char *sql);
    void rollback();
    std::unique_lock<std::recursive_mutex> guard() { return std::unique_lock{m_mutex}; }

    sqlite3 *m_db;
    std::recursive_mutex m_mutex;
    std::atomic<std::size_t> m_parts_read{0};
    ConversationCache m_conversations;
};

}  // namespace fernwick
