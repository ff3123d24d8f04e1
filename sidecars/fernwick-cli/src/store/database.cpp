/*
 * Keeps an application's records in SQLite and answers its queries, mostly by running one
 * short-lived prepared statement per call and turning the stored JSON text back into values.
 * Record writes put the whole JSON in `data` and copy a few fields into columns for filtering and
 * ordering. Message and part writes also update the conversation memory, or drop a session from
 * it, so a conversation can be answered without SQL. Long listings bypass JSON parsing and are
 * joined as text, piece by piece, with a cursor carrying the position between calls. The lock is
 * recursive because deletes hold it while `batch` takes it again.
 */
#include "store/database.hpp"

#include <sqlite3.h>

#include <limits>
#include <string_view>

namespace fernwick {
namespace {

// Runs at every open, so each statement must be harmless on a file that already has it; changing a
// column in a CREATE TABLE here does not alter an existing table. Listings sort by `id` as text
// and treat that as age, so ids must sort in the order of creation. Queries name
// `part_session_message` through INDEXED BY, and without that index they fail to prepare.
constexpr const char *schema = R"SQL(
CREATE TABLE IF NOT EXISTS session (
  id TEXT PRIMARY KEY, directory TEXT NOT NULL, parent_id TEXT, title TEXT NOT NULL DEFAULT '',
  updated REAL NOT NULL DEFAULT 0, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS session_directory ON session(directory, id);
CREATE INDEX IF NOT EXISTS session_parent ON session(parent_id);
CREATE TABLE IF NOT EXISTS message (
  id TEXT PRIMARY KEY, session_id TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS message_session ON message(session_id, id);
CREATE TABLE IF NOT EXISTS part (
  id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS part_message ON part(message_id, id);
CREATE INDEX IF NOT EXISTS part_session ON part(session_id);
CREATE INDEX IF NOT EXISTS part_session_message ON part(session_id, message_id, id);
CREATE TABLE IF NOT EXISTS todo (session_id TEXT PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS file_change (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, user_message_id TEXT NOT NULL,
  assistant_message_id TEXT NOT NULL, path TEXT NOT NULL, before BLOB, after BLOB);
CREATE INDEX IF NOT EXISTS file_change_session ON file_change(session_id, seq);
CREATE TABLE IF NOT EXISTS project (id TEXT PRIMARY KEY, worktree TEXT NOT NULL, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS worktree (
  project_id TEXT NOT NULL, directory TEXT NOT NULL, branch TEXT NOT NULL, PRIMARY KEY (project_id, directory));
)SQL";

// A prepared statement with bound values, finalised on scope exit.
ApiError storage_error(sqlite3 *db)
{
    // The text comes from the connection's most recent failure, so call this before any other use
    // of the connection, finalising a statement included.
    return ApiError{500, "StorageError",
                    std::string{"The session store could not save the change: "} + sqlite3_errmsg(db)};
}

// The setters return the object itself, so a temporary can be prepared, bound and run in one
// expression and is finalised only after the result exists. A failed prepare leaves a null handle;
// it shows up in `run` or `valid`, not in the constructor.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) : m_db{db} { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement &text(int index, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes now. Callers bind temporaries that are gone
        // by the time a later line steps the statement. An empty string is bound as empty text,
        // not as NULL.
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &optional_text(int index, const std::optional<std::string> &value)
    {
        if (value)
            return text(index, *value);
        sqlite3_bind_null(m_stmt, index);
        return *this;
    }
    Statement &number(int index, double value)
    {
        sqlite3_bind_double(m_stmt, index, value);
        return *this;
    }
    Statement &integer(int index, sqlite3_int64 value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // True only while a row is there. The end of the rows and an error both give false; code that
    // must tell them apart uses `run`, or steps the handle itself as `listing_piece` does.
    bool step() { return sqlite3_step(m_stmt) == SQLITE_ROW; }
    Result<Ok> run()
    {
        if (!m_stmt)
            return storage_error(m_db);
        // One step is enough for a write, since a statement that returns no rows runs to its end
        // in it. A row also counts as success.
        const int code = sqlite3_step(m_stmt);
        if (code != SQLITE_DONE && code != SQLITE_ROW)
            return storage_error(m_db);
        return Ok{};
    }
    std::string column_text(int index)
    {
        // The text is fetched before its length: the fetch may convert the value, and the byte
        // count must describe the converted form. NULL becomes an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        return data ? std::string{data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index))} : std::string{};
    }
    std::optional<std::string> column_optional(int index)
    {
        // The type is asked first, because a zero-length blob also yields a null pointer. NULL
        // means nullopt, while an empty value comes back as an empty string, which lets a file
        // change tell an absent file from an empty one.
        if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL)
            return std::nullopt;
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, index));
        return std::string{data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index))};
    }
    // Parsing without exceptions: malformed text gives a discarded JSON value instead of a throw,
    // so one bad row does not end a listing.
    nlohmann::json column_json(int index) { return nlohmann::json::parse(column_text(index), nullptr, false); }
    bool valid() const { return m_stmt != nullptr; }
    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt{nullptr};
};

std::string dump(const nlohmann::json &value)
{
    // Compact text. Bytes that are not valid UTF-8 are written as the replacement character; the
    // library's default would throw, and tool output or file text could then make a record
    // impossible to store.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The update time if it is a number, else the creation time, else 0. A record with created 5 and
// updated 9 gives 9; with created 5 alone it gives 5. The presence check must come first, since
// reading a missing key of a constant JSON object is undefined.
double updated_of(const nlohmann::json &info)
{
    const auto &time = info.value("time", nlohmann::json::object());
    if (time.contains("updated") && time["updated"].is_number())
        return time["updated"].get<double>();
    return time.value("created", 0.0);
}

// The conversation memory's bounds, in bytes of stored text (parsed, small records take several
// times their text): a session of several thousand short prompts fits whole; a few sessions in
// use at once share the rest.
constexpr std::size_t conversation_memory_bytes = 16 * 1024 * 1024;
constexpr std::size_t conversation_session_bytes = 12 * 1024 * 1024;

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message must be
        // copied before the close that frees it, and the close is needed to avoid a leak; closing
        // null does nothing.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return ApiError{500, "StorageError", "Could not open " + file.string() + ": " + message};
    }
    // Wait up to 5000 ms for another process's lock. It is set before the setup below, which can
    // itself meet a locked file.
    sqlite3_busy_timeout(db, 5000);
    char *error = nullptr;
    // With foreign keys off, nothing cascades: deletes must remove the dependent rows themselves,
    // as `delete_session` and `delete_message` do.
    const std::string setup =
        std::string{"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"} + schema;
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db);
        return ApiError{500, "StorageError", "Could not prepare " + file.string() + ": " + message};
    }
    // The constructor is private, so `std::make_unique` cannot reach it. From here the object owns
    // the connection and closes it.
    return std::unique_ptr<Database>{new Database{db}};
}

Database::Database(sqlite3 *db) : m_db{db}, m_conversations{conversation_memory_bytes, conversation_session_bytes} {}

Database::~Database()
{
    // The close succeeds only when no statement is left open. Statements are local to the methods,
    // so none outlives its call.
    sqlite3_close(m_db);
}

Result<Ok> Database::exec(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return storage_error(m_db);
    return Ok{};
}

// `batch` calls this when its work fails or throws and when COMMIT fails, with the lock still
// held. Clearing the whole memory costs only fresh reads.
void Database::rollback()
{
    // A failed statement may have ended the transaction already; then there is nothing to undo.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The conversation memory followed the writes that are undone now; it is read afresh.
    m_conversations.clear();
}

// Inserts, or updates every column of an existing row, so the query columns stay equal to the
// JSON. An absent parentID becomes NULL, which is what `sessions` tests for roots; one that is
// present must be a string, or the conversion throws.
Result<Ok> Database::put_session(const nlohmann::json &info)
{
    auto lock = guard();
    return Statement{m_db, "INSERT INTO session(id, directory, parent_id, title, updated, data) VALUES(?,?,?,?,?,?) "
                           "ON CONFLICT(id) DO UPDATE SET directory=excluded.directory, parent_id=excluded.parent_id, "
                           "title=excluded.title, updated=excluded.updated, data=excluded.data"}
        .text(1, info.value("id", ""))
        .text(2, info.value("directory", ""))
        .optional_text(3, info.contains("parentID") ? std::optional<std::string>{info["parentID"].get<std::string>()}
                                                    : std::nullopt)
        .text(4, info.value("title", ""))
        .number(5, updated_of(info))
        .text(6, dump(info))
        .run();
}

std::optional<nlohmann::json> Database::session(const std::string &id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM session WHERE id = ?"};
    statement.text(1, id);
    if (!statement.step())
        return std::nullopt;
    return statement.column_json(0);
}

std::vector<nlohmann::json> Database::sessions(const SessionQuery &query)
{
    auto lock = guard();
    // The parameters are numbered so that leaving out a clause does not shift the others. With a
    // search and a limit but no start, the text holds ?1, ?3 and ?4, and exactly those are bound.
    // The conditions below must match the ones that bind.
    std::string sql = "SELECT data FROM session WHERE directory = ?1";
    if (query.roots_only)
        sql += " AND parent_id IS NULL";
    if (query.start)
        sql += " AND updated >= ?2";
    // `instr` looks for the search as plain text, so % and _ have no special meaning as they would
    // with LIKE. SQLite's built-in `lower` folds ASCII letters only.
    if (!query.search.empty())
        sql += " AND instr(lower(title), lower(?3)) > 0";
    sql += " ORDER BY id ASC";
    if (query.limit)
        sql += " LIMIT ?4";
    Statement statement{m_db, sql.c_str()};
    statement.text(1, query.directory);
    if (query.start)
        statement.number(2, *query.start);
    if (!query.search.empty())
        statement.text(3, query.search);
    if (query.limit)
        statement.integer(4, static_cast<sqlite3_int64>(*query.limit));
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

// Direct children only; deeper descendants need a call for each child.
std::vector<nlohmann::json> Database::children(const std::string &id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM session WHERE parent_id = ? ORDER BY id"};
    statement.text(1, id);
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

// Removes the session and the rows that carry its id in one transaction, so a failure halfway
// leaves all of them. Child sessions are not touched. `batch` starts a transaction, and SQLite
// does not nest those, so do not call this from within another `batch`.
Result<Ok> Database::delete_session(const std::string &id)
{
    auto lock = guard();
    // The lock is held from here to the end of the transaction, so no other thread can load the
    // session into memory again in between.
    m_conversations.forget(id);
    return batch([&]() -> Result<Ok> {
        for (const char *sql : {"DELETE FROM part WHERE session_id = ?", "DELETE FROM message WHERE session_id = ?",
                                "DELETE FROM todo WHERE session_id = ?", "DELETE FROM file_change WHERE session_id = ?",
                                "DELETE FROM session WHERE id = ?"})
            if (auto done = Statement{m_db, sql}.text(1, id).run(); !done)
                return done;
        return Ok{};
    });
}

Result<Ok> Database::put_message(const nlohmann::json &info)
{
    auto lock = guard();
    // The text is kept in a variable because its size goes to the conversation memory, whose
    // bounds count stored bytes.
    const auto text = dump(info);
    auto kept =
        Statement{
            m_db,
            "INSERT INTO message(id, session_id, data) VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data"}
            .text(1, info.value("id", ""))
            .text(2, info.value("sessionID", ""))
            .text(3, text)
            .run();
    // Memory follows only a write that SQLite accepted. If the write belongs to a batch that fails
    // later, `rollback` clears the memory.
    if (kept)
        m_conversations.message_written(info, text.size());
    return kept;
}

std::optional<nlohmann::json> Database::message(const std::string &id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM message WHERE id = ?"};
    statement.text(1, id);
    if (!statement.step())
        return std::nullopt;
    return statement.column_json(0);
}

std::vector<nlohmann::json> Database::messages(const std::string &session_id, std::optional<std::size_t> limit)
{
    auto lock = guard();
    std::vector<nlohmann::json> infos;
    {
        // The inner query takes the newest messages and the outer one turns them back to oldest
        // first: of m1 to m5 with limit 2 it picks m5 and m4, then returns m4, m5.
        Statement statement{m_db, limit ? "SELECT data FROM (SELECT id, data FROM message WHERE session_id = ?1 ORDER "
                                          "BY id DESC LIMIT ?2) ORDER BY id ASC"
                                        : "SELECT data FROM message WHERE session_id = ?1 ORDER BY id ASC"};
        statement.text(1, session_id);
        if (limit)
            statement.integer(2, static_cast<sqlite3_int64>(*limit));
        while (statement.step())
            infos.push_back(statement.column_json(0));
    }
    std::vector<nlohmann::json> out;
    out.reserve(infos.size());
    if (infos.empty())
        return out;
    // One range query for the parts of every listed message.
    std::unordered_map<std::string, std::size_t> index;
    for (auto &info : infos) {
        // The position is recorded before the move on the next line, which empties `info`. For the
        // same reason the range below takes its ids from `out` and not from `infos`.
        index[info.value("id", "")] = out.size();
        out.push_back({{"info", std::move(info)}, {"parts", nlohmann::json::array()}});
    }
    // A range of this session's parts only, whatever other sessions wrote meanwhile.
    Statement parts{m_db, "SELECT message_id, data FROM part INDEXED BY part_session_message "
                          "WHERE session_id = ?1 AND message_id >= ?2 AND message_id <= ?3 ORDER BY message_id, id"};
    parts.text(1, session_id).text(2, out.front()["info"].value("id", "")).text(3, out.back()["info"].value("id", ""));
    while (parts.step()) {
        ++m_parts_read;
        auto it = index.find(parts.column_text(0));
        // The range can include parts whose message is not listed, for instance because its row is
        // gone; these are counted as read but left out.
        if (it != index.end())
            out[it->second]["parts"].push_back(parts.column_json(1));
    }
    return out;
}

std::vector<StoredItem> Database::conversation(const std::string &session_id)
{
    auto lock = guard();
    // A session held in memory is answered with no SQL at all, so any new way of writing messages
    // or parts must update or forget it there too.
    if (auto held = m_conversations.find(session_id))
        return std::move(*held);
    std::vector<ConversationCache::ReadMessage> read;
    std::unordered_map<std::string, std::size_t> index;
    {
        Statement statement{m_db, "SELECT id, data FROM message WHERE session_id = ?1 ORDER BY id ASC"};
        statement.text(1, session_id);
        while (statement.step()) {
            auto text = statement.column_text(1);
            // The map takes the current size as the position, so this must come before the push
            // below. The first message gets 0, the second 1.
            index.emplace(statement.column_text(0), read.size());
            read.push_back({nlohmann::json::parse(text, nullptr, false), text.size(), {}});
        }
    }
    // A session without messages returns here and is not put in the memory; the range below also
    // needs a first and a last message.
    if (read.empty())
        return {};
    // The type filter runs inside SQLite, so parts of other types are not copied out or parsed
    // here. The list must agree with the types the conversation memory takes in on writes.
    Statement parts{
        m_db,
        "SELECT message_id, data FROM part INDEXED BY part_session_message "
        "WHERE session_id = ?1 AND message_id >= ?2 AND message_id <= ?3 "
        "AND json_extract(data, '$.type') IN ('text', 'file', 'agent', 'tool', 'compaction') ORDER BY message_id, id"};
    parts.text(1, session_id).text(2, read.front().info.value("id", "")).text(3, read.back().info.value("id", ""));
    while (parts.step()) {
        ++m_parts_read;
        auto it = index.find(parts.column_text(0));
        if (it == index.end())
            continue;
        auto text = parts.column_text(1);
        read[it->second].parts.emplace_back(nlohmann::json::parse(text, nullptr, false), text.size());
    }
    return m_conversations.fill(session_id, std::move(read));
}

std::pair<std::size_t, std::size_t> Database::conversation_memory()
{
    auto lock = guard();
    return {m_conversations.sessions(), m_conversations.bytes()};
}

Result<std::string> Database::messages_text(const std::string &session_id, std::optional<std::size_t> limit)
{
    auto cursor = listing_start(session_id, limit);
    std::string out;
    // With no byte limit a piece runs until the messages or the count are used up, so a single
    // pass closes the list. On an error the partial text is dropped.
    while (!cursor.done)
        if (auto read = listing_piece(cursor, std::numeric_limits<std::size_t>::max(), out); !read)
            return read.error();
    return out;
}

// Finds the id where the newest `limit` messages begin. With m1 to m5 and limit 3 the offset is 2,
// which skips m5 and m4 and gives m3. If there are fewer messages than the limit there is no row,
// and `from` stays empty, which sorts before every id. A limit of 0 skips the query, as the offset
// would wrap around, and the listing becomes `[]`.
ListingCursor Database::listing_start(const std::string &session_id, std::optional<std::size_t> limit)
{
    ListingCursor cursor{session_id, {}, {}, limit.value_or(std::numeric_limits<std::size_t>::max())};
    if (limit && *limit > 0) {
        auto lock = guard();
        Statement first{m_db, "SELECT id FROM message WHERE session_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2"};
        first.text(1, session_id).integer(2, static_cast<sqlite3_int64>(*limit - 1));
        if (first.step())
            cursor.from = first.column_text(0);
    }
    return cursor;
}

// Walks messages and parts side by side, both sorted by message id, and appends them to `out`. The
// statements live only for this call; the cursor alone carries the position to the next one. After
// an error `out` may end in the middle of a message, so its text cannot be used as a list.
Result<Ok> Database::listing_piece(ListingCursor &cursor, std::size_t bytes, std::string &out)
{
    if (cursor.done)
        return Ok{};
    if (!cursor.begun) {
        out += '[';
        cursor.begun = true;
    }
    const auto finish = [&] {
        out += ']';
        cursor.done = true;
        return Ok{};
    };
    if (cursor.remaining == 0)
        return finish();
    auto lock = guard();
    // Keeps the end of the rows apart from a failure. Otherwise a read error would close the
    // bracket and a cut-off list would look complete.
    const auto next = [this](Statement &statement) -> Result<bool> {
        const int code = statement.valid() ? sqlite3_step(statement.handle()) : SQLITE_ERROR;
        if (code == SQLITE_ROW)
            return true;
        if (code == SQLITE_DONE)
            return false;
        return ApiError{500, "StorageError",
                        std::string{"The session store could not be read: "} + sqlite3_errmsg(m_db)};
    };
    // The view points into SQLite's own memory and is valid only until that statement steps again.
    // Anything needed longer must be copied, as `id` is below.
    const auto column = [](Statement &statement, int index) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.handle(), index));
        return std::string_view{text ? text : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), index))};
    };
    // `from` matters for the first piece, while `after` is still empty; later pieces resume behind
    // `after`.
    Statement messages{m_db, "SELECT id, data FROM message WHERE session_id = ?1 AND id >= ?2 AND id > ?3 "
                             "ORDER BY id ASC"};
    messages.text(1, cursor.session_id).text(2, cursor.from).text(3, cursor.after);
    auto more = next(messages);
    if (!more)
        return more.error();
    if (!*more)
        return finish();
    // The parts come in the messages' order, so each goes straight into the answer after its message.
    Statement parts{m_db, "SELECT message_id, data FROM part INDEXED BY part_session_message "
                          "WHERE session_id = ?1 AND message_id >= ?2 ORDER BY message_id, id"};
    // Starts at this piece's first message, so parts sent in earlier pieces are not read again.
    parts.text(1, cursor.session_id).text(2, std::string{column(messages, 0)});
    auto part_more = next(parts);
    if (!part_more)
        return part_more.error();
    const auto start = out.size();
    // The size is checked between messages, so a message is not split, and the first one is
    // written whatever its size. With `bytes` 100 and messages of 60 characters, the first piece
    // holds 60, then 121 with the comma, and stops.
    while (*more && cursor.remaining > 0 && (out.size() == start || out.size() - start < bytes)) {
        const std::string id{column(messages, 0)};
        // An empty `after` means no message has been written in the whole list, not just in this
        // piece, so a later piece begins with the comma that joins it to the one before.
        if (!cursor.after.empty())
            out += ',';
        // Keys in the order the JSON library writes them, so the text equals a serialised list.
        out += "{\"info\":";
        out += column(messages, 1);
        out += ",\"parts\":[";
        bool first = true;
        while (*part_more) {
            const auto message_id = column(parts, 0);
            // This part belongs to a later message: stay on it and let that message take it. With
            // messages m1 and m3 and parts of m1, m2 and m3, m1 stops at the m2 part, and m3
            // passes over it and takes its own. The comparison is by bytes, as is SQLite's default
            // text order, and the two must agree.
            if (message_id > id)
                break;
            if (message_id == id) {  // otherwise a part whose message is gone
                ++m_parts_read;
                if (!first)
                    out += ',';
                first = false;
                out += column(parts, 1);
            }
            if (part_more = next(parts); !part_more)
                return part_more.error();
        }
        out += "]}";
        // The cursor moves on only once the message is complete.
        cursor.after = id;
        --cursor.remaining;
        if (more = next(messages); !more)
            return more.error();
    }
    // The loop has already looked one message ahead, so the closing bracket comes with the last
    // message and not in an extra piece.
    if (!*more || cursor.remaining == 0)
        return finish();
    return Ok{};
}

Result<Ok> Database::delete_message(const std::string &id)
{
    auto lock = guard();
    {
        // The session must be looked up before the row is deleted, since the id alone does not
        // tell which conversation to forget. An unknown id forgets nothing, and the delete still
        // succeeds.
        Statement statement{m_db, "SELECT session_id FROM message WHERE id = ?"};
        statement.text(1, id);
        if (statement.step())
            m_conversations.forget(statement.column_text(0));
    }
    return batch([&]() -> Result<Ok> {
        if (auto done = Statement{m_db, "DELETE FROM part WHERE message_id = ?"}.text(1, id).run(); !done)
            return done;
        return Statement{m_db, "DELETE FROM message WHERE id = ?"}.text(1, id).run();
    });
}

Result<Ok> Database::put_part(const nlohmann::json &part)
{
    auto lock = guard();
    const auto text = dump(part);
    // For an existing id only `data` is replaced; the message and session columns keep the values
    // of the first insert, so a part cannot be moved to another message this way.
    auto kept = Statement{m_db, "INSERT INTO part(id, message_id, session_id, data) VALUES(?,?,?,?) ON CONFLICT(id) DO "
                                "UPDATE SET data=excluded.data"}
                    .text(1, part.value("id", ""))
                    .text(2, part.value("messageID", ""))
                    .text(3, part.value("sessionID", ""))
                    .text(4, text)
                    .run();
    if (kept)
        m_conversations.part_written(part, text.size());
    return kept;
}

std::optional<nlohmann::json> Database::part(const std::string &id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM part WHERE id = ?"};
    statement.text(1, id);
    if (!statement.step())
        return std::nullopt;
    return statement.column_json(0);
}

std::vector<nlohmann::json> Database::parts(const std::string &message_id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM part WHERE message_id = ? ORDER BY id"};
    statement.text(1, message_id);
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

std::vector<nlohmann::json> Database::parts_of_type(const std::string &session_id, const std::string &type)
{
    auto lock = guard();
    // The index is ordered by message and part within a session, so the rows come out in the order
    // asked for without a sort.
    Statement statement{m_db, "SELECT data FROM part INDEXED BY part_session_message WHERE session_id = ?1 "
                              "AND json_extract(data, '$.type') = ?2 ORDER BY message_id, id"};
    statement.text(1, session_id).text(2, type);
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

// One DELETE is atomic by itself, so no `batch` is needed. If it fails after the session was
// forgotten, the only cost is a fresh read.
Result<Ok> Database::delete_part(const std::string &id)
{
    auto lock = guard();
    {
        Statement statement{m_db, "SELECT session_id FROM part WHERE id = ?"};
        statement.text(1, id);
        if (statement.step())
            m_conversations.forget(statement.column_text(0));
    }
    return Statement{m_db, "DELETE FROM part WHERE id = ?"}.text(1, id).run();
}

Result<Ok> Database::put_todos(const std::string &session_id, const nlohmann::json &todos)
{
    auto lock = guard();
    return Statement{
        m_db, "INSERT INTO todo(session_id, data) VALUES(?,?) ON CONFLICT(session_id) DO UPDATE SET data=excluded.data"}
        .text(1, session_id)
        .text(2, dump(todos))
        .run();
}

nlohmann::json Database::todos(const std::string &session_id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM todo WHERE session_id = ?"};
    statement.text(1, session_id);
    // A session with no stored list gives an empty array, so callers can iterate without a special
    // case.
    if (!statement.step())
        return nlohmann::json::array();
    return statement.column_json(0);
}

// Appends a row and does not merge changes to the same path; `seq` grows with each insert and
// gives `changes` its order. An absent text is stored as NULL, distinct from an empty one.
Result<Ok> Database::add_change(const FileChange &change)
{
    auto lock = guard();
    return Statement{m_db, "INSERT INTO file_change(session_id, user_message_id, assistant_message_id, path, before, "
                           "after) VALUES(?,?,?,?,?,?)"}
        .text(1, change.session_id)
        .text(2, change.user_message_id)
        .text(3, change.assistant_message_id)
        .text(4, change.path)
        .optional_text(5, change.before)
        .optional_text(6, change.after)
        .run();
}

std::vector<FileChange> Database::changes(const std::string &session_id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT user_message_id, assistant_message_id, path, before, after FROM file_change "
                              "WHERE session_id = ? ORDER BY seq"};
    statement.text(1, session_id);
    std::vector<FileChange> out;
    while (statement.step())
        out.push_back(FileChange{session_id, statement.column_text(0), statement.column_text(1),
                                 statement.column_text(2), statement.column_optional(3), statement.column_optional(4)});
    return out;
}

// Drops the changes of this user message and of all later ones, by text order of the ids: from m3,
// those of m3, m4 and m5 go while m1 and m2 stay.
Result<Ok> Database::delete_changes_from(const std::string &session_id, const std::string &user_message_id)
{
    auto lock = guard();
    return Statement{m_db, "DELETE FROM file_change WHERE session_id = ? AND user_message_id >= ?"}
        .text(1, session_id)
        .text(2, user_message_id)
        .run();
}

Result<Ok> Database::put_project(const nlohmann::json &project)
{
    auto lock = guard();
    return Statement{m_db, "INSERT INTO project(id, worktree, data) VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET "
                           "worktree=excluded.worktree, data=excluded.data"}
        .text(1, project.value("id", ""))
        .text(2, project.value("worktree", ""))
        .text(3, dump(project))
        .run();
}

std::optional<nlohmann::json> Database::project(const std::string &id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM project WHERE id = ?"};
    statement.text(1, id);
    if (!statement.step())
        return std::nullopt;
    return statement.column_json(0);
}

std::vector<nlohmann::json> Database::projects()
{
    auto lock = guard();
    Statement statement{m_db, "SELECT data FROM project ORDER BY id"};
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

Result<Ok> Database::add_worktree(const std::string &project_id, const std::string &directory,
                                  const std::string &branch)
{
    auto lock = guard();
    // The key is project and directory together, so adding the same pair again replaces its branch
    // instead of failing.
    return Statement{m_db, "INSERT OR REPLACE INTO worktree(project_id, directory, branch) VALUES(?,?,?)"}
        .text(1, project_id)
        .text(2, directory)
        .text(3, branch)
        .run();
}

// Removing a pair that is not there also reports success, as a DELETE that matches no row is not
// an error.
Result<Ok> Database::remove_worktree(const std::string &project_id, const std::string &directory)
{
    auto lock = guard();
    return Statement{m_db, "DELETE FROM worktree WHERE project_id = ? AND directory = ?"}
        .text(1, project_id)
        .text(2, directory)
        .run();
}

std::vector<std::string> Database::worktrees(const std::string &project_id)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT directory FROM worktree WHERE project_id = ? ORDER BY directory"};
    statement.text(1, project_id);
    std::vector<std::string> out;
    while (statement.step())
        out.push_back(statement.column_text(0));
    return out;
}

std::vector<nlohmann::json> Database::unfinished_messages(const std::string &session_id)
{
    auto lock = guard();
    // `json_extract` gives NULL both for a missing path and for a JSON null, so either counts as
    // not completed.
    const char *condition =
        "json_extract(data, '$.role') = 'assistant' AND json_extract(data, '$.time.completed') IS NULL";
    const std::string sql =
        session_id.empty()
            ? std::string{"SELECT data FROM message WHERE "} + condition + " ORDER BY id"
            : std::string{"SELECT data FROM message WHERE session_id = ?1 AND "} + condition + " ORDER BY id";
    Statement statement{m_db, sql.c_str()};
    // The text has a ?1 only when a session is given, so the binding follows the same test.
    if (!session_id.empty())
        statement.text(1, session_id);
    std::vector<nlohmann::json> out;
    while (statement.step())
        out.push_back(statement.column_json(0));
    return out;
}

std::optional<std::string> Database::worktree_branch(const std::string &project_id, const std::string &directory)
{
    auto lock = guard();
    Statement statement{m_db, "SELECT branch FROM worktree WHERE project_id = ? AND directory = ?"};
    statement.text(1, project_id).text(2, directory);
    // Nullopt means the worktree is not recorded; a recorded one with an empty branch gives an
    // empty string.
    if (!statement.step())
        return std::nullopt;
    return statement.column_text(0);
}

}  // namespace fernwick
