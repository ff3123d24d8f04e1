/*
 * Wraps one SQLite connection: statements go in as SQL text with a list of values, and rows come
 * back as vectors of Value. Each call prepares, binds, steps and finalizes its own statement under
 * a recursive mutex, so a caller can hold lock() around several calls and still make them. Opening
 * reports failure as a string, while a failing statement throws. The free functions at the end
 * turn a Value into the type a caller wants, with a fallback instead of an error when the types
 * differ.
 */
#include "database.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace online_services {
namespace {

// Finalizes the statement on each way out, including when fail throws. A null handle is fine, as
// sqlite3_finalize ignores it. Do not copy one: both copies would finalize the same handle.
struct Statement {
    sqlite3_stmt *handle{nullptr};
    ~Statement() { sqlite3_finalize(handle); }
};

// A failing statement is a fault of this program (the SQL is fixed text), so it stops loudly.
[[noreturn]] void fail(sqlite3 *db, std::string_view sql)
{
    throw std::runtime_error{std::string{"SQLite: "} + sqlite3_errmsg(db) + " in: " + std::string{sql}};
}

// Compiles the SQL into the caller's statement and binds the parameters in order. The caller's
// Statement owns the handle from the moment it is set, so a throw here leaks nothing.
void prepare(sqlite3 *db, std::string_view sql, const std::vector<Value> &params, Statement &statement)
{
    // The length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement.handle, nullptr) != SQLITE_OK)
        fail(db, sql);
    // SQLite numbers parameters from 1, not 0.
    int index = 1;
    for (const auto &param : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(param))
            rc = sqlite3_bind_null(statement.handle, index);
        else if (auto *number = std::get_if<std::int64_t>(&param))
            rc = sqlite3_bind_int64(statement.handle, index, *number);
        else if (auto *real = std::get_if<double>(&param))
            rc = sqlite3_bind_double(statement.handle, index, *real);
        else {
            const auto &value = std::get<std::string>(param);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on
            // the lifetime of params.
            rc = sqlite3_bind_text(statement.handle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(db, sql);
        ++index;
    }
}

}  // namespace

Database::~Database() { sqlite3_close(m_handle); }

std::variant<std::unique_ptr<Database>, std::string> Database::open(const std::string &path)
{
    sqlite3 *handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the error text and
        // must still be closed, so the message is copied first.
        std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return "Could not open " + path + ": " + message;
    }
    // Waits up to 5 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(handle, 5000);
    // From here the Database owns the handle, and the error return below closes it through the
    // destructor.
    std::unique_ptr<Database> db{new Database{handle}};
    try {
        db->execute_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    } catch (const std::exception &error) {
        return "Could not open " + path + ": " + error.what();
    }
    return db;
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<Value> &params)
{
    // Declared before the statement, so the statement is finalized while the mutex is still held.
    std::lock_guard guard{m_mutex};
    Statement statement;
    prepare(m_handle, sql, params, statement);
    std::vector<Row> rows;
    while (true) {
        const int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(m_handle, sql);
        Row row;
        const int columns = sqlite3_column_count(statement.handle);
        for (int i = 0; i < columns; ++i) {
            switch (sqlite3_column_type(statement.handle, i)) {
            case SQLITE_NULL: row.emplace_back(nullptr); break;
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement.handle, i))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement.handle, i)); break;
            // Text and blobs both end up as std::string. The text pointer is fetched before the
            // byte count, the order SQLite asks for, and the count keeps embedded zero bytes.
            default: {
                const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement.handle, i));
                row.emplace_back(std::string{data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement.handle, i))});
            }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<Row> Database::query_one(std::string_view sql, const std::vector<Value> &params)
{
    // Fetches all matching rows and keeps the first, so use it for queries that match few.
    auto rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::int64_t Database::execute(std::string_view sql, const std::vector<Value> &params)
{
    // Locked here as well as in query, so that no other thread can run a statement between the
    // change and the reading of its count.
    std::lock_guard guard{m_mutex};
    query(sql, params);
    return sqlite3_changes64(m_handle);
}

std::int64_t Database::last_insert_id()
{
    // The lock covers only this call. To get the id of a particular insert, hold lock() across
    // both, as user_for_phone and register_user do around create_user.
    std::lock_guard guard{m_mutex};
    return sqlite3_last_insert_rowid(m_handle);
}

void Database::execute_script(std::string_view sql)
{
    std::lock_guard guard{m_mutex};
    // sqlite3_exec needs a zero-terminated string, which a string_view does not promise.
    const std::string text{sql};
    char *error = nullptr;
    if (sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error{"SQLite: " + message};
    }
}

// Doubles lose their fraction, so 2.9 becomes 2. NULL and text both give 0, even text such as
// "12"; use is_null where a missing value matters.
std::int64_t integer(const Value &value)
{
    if (auto *number = std::get_if<std::int64_t>(&value))
        return *number;
    if (auto *real = std::get_if<double>(&value))
        return static_cast<std::int64_t>(*real);
    return 0;
}

// Integers are written in decimal; NULL and doubles give an empty string.
std::string text(const Value &value)
{
    if (auto *string = std::get_if<std::string>(&value))
        return *string;
    if (auto *number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    return {};
}

bool is_null(const Value &value) { return std::holds_alternative<std::nullptr_t>(value); }

}  // namespace online_services
