#pragma once

#include "engine/result.hpp"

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
    std::string path; // absolute
    std::optional<std::string> before;
    std::optional<std::string> after;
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
// Thread-safe: one connection, used under the object's mutex; values are always bound.
class Database {
public:
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path &file);
    ~Database();

    void put_session(const nlohmann::json &info);
    std::optional<nlohmann::json> session(const std::string &id);
    std::vector<nlohmann::json> sessions(const SessionQuery &query);
    std::vector<nlohmann::json> children(const std::string &id);
    void delete_session(const std::string &id);

    void put_message(const nlohmann::json &info);
    std::optional<nlohmann::json> message(const std::string &id);
    // The newest `limit` messages (all when nullopt), oldest first, each {info, parts}.
    std::vector<nlohmann::json> messages(const std::string &session_id, std::optional<std::size_t> limit);
    void delete_message(const std::string &id);
    // Assistant messages without a completion time (of one session, or all when empty).
    std::vector<nlohmann::json> unfinished_messages(const std::string &session_id = {});
    // Part rows read by `messages` since the database was opened (a measure of its cost).
    std::size_t parts_read() const { return m_parts_read; }

    void put_part(const nlohmann::json &part);
    std::optional<nlohmann::json> part(const std::string &id);
    std::vector<nlohmann::json> parts(const std::string &message_id);
    void delete_part(const std::string &id);

    void put_todos(const std::string &session_id, const nlohmann::json &todos);
    nlohmann::json todos(const std::string &session_id);

    void add_change(const FileChange &change);
    std::vector<FileChange> changes(const std::string &session_id);
    void delete_changes_from(const std::string &session_id, const std::string &user_message_id);

    void put_project(const nlohmann::json &project);
    std::optional<nlohmann::json> project(const std::string &id);
    std::vector<nlohmann::json> projects();

    void add_worktree(const std::string &project_id, const std::string &directory, const std::string &branch);
    void remove_worktree(const std::string &project_id, const std::string &directory);
    std::vector<std::string> worktrees(const std::string &project_id);
    std::optional<std::string> worktree_branch(const std::string &project_id, const std::string &directory);

    // Several writes as one transaction.
    template <typename F>
    void batch(F &&work)
    {
        std::lock_guard lock{m_mutex};
        exec("BEGIN");
        m_in_batch = true;
        work();
        m_in_batch = false;
        exec("COMMIT");
    }

private:
    explicit Database(sqlite3 *db);
    void exec(const char *sql);
    std::unique_lock<std::recursive_mutex> guard() { return std::unique_lock{m_recursive}; }

    sqlite3 *m_db;
    std::recursive_mutex m_recursive;
    std::recursive_mutex &m_mutex{m_recursive};
    bool m_in_batch{false};
    std::atomic<std::size_t> m_parts_read{0};
};

} // namespace fernwick
