#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace online_services {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

// The stand-in's SQLite store. Every statement takes bound parameters; callers that need several
// statements to go together hold `lock()` around them.
class Database {
public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating) the file; ":memory:" gives a private in-memory store.
    static std::variant<std::unique_ptr<Database>, std::string> open(const std::string &path);

    std::vector<Row> query(std::string_view sql, const std::vector<Value> &params = {});
    std::optional<Row> query_one(std::string_view sql, const std::vector<Value> &params = {});
    // Runs a statement and returns the number of changed rows.
    std::int64_t execute(std::string_view sql, const std::vector<Value> &params = {});
    std::int64_t last_insert_id();
    void execute_script(std::string_view sql);

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock{m_mutex}; }

private:
    explicit Database(sqlite3 *handle) : m_handle{handle} {}
    sqlite3 *m_handle;
    std::recursive_mutex m_mutex;
};

std::int64_t integer(const Value &value);
std::string text(const Value &value);
bool is_null(const Value &value);

}  // namespace online_services
