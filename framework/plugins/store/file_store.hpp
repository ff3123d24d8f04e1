#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/plugins/store.hpp"

namespace framework::store::detail {

// One store file held in memory. Saves replace the file atomically; a file that exists but
// cannot be read is kept beside the new one (".unreadable") instead of being overwritten.
class FileStore final : public Store, public std::enable_shared_from_this<FileStore> {
public:
    explicit FileStore(std::filesystem::path file);

    std::optional<Json> get(const std::string &key) const override;
    void set(const std::string &key, Json value) override;
    bool remove(const std::string &key) override;
    void clear() override;
    std::vector<std::string> keys() const override;
    std::size_t length() const override;
    Result<void> save() override;
    // Saves only what is not saved yet, decided once this writer's turn has come: an automatic save
    // due after an explicit one writes nothing.
    Result<void> save_changes();
    const std::filesystem::path &path() const override { return m_file; }

    Json snapshot() const;
    // Reads the file again; what was not saved is dropped.
    void reload();
    bool dirty() const;
    // Delay of the automatic save after the first unsaved change; nothing: no automatic save.
    void set_auto_save(std::optional<std::chrono::milliseconds> delay);

private:
    void changed();
    Result<void> write_locked();  // with m_save_mutex held

    const std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    Json m_values = Json::object();
    std::uint64_t m_version{0};
    std::uint64_t m_saved_version{0};
    bool m_keep_unreadable{false};
    std::optional<std::chrono::milliseconds> m_auto_save{std::chrono::milliseconds(100)};
    std::mutex m_save_mutex;  // one writer of the file at a time, in order
};

// Reads a store file: its object, or nothing when it is missing, unreadable or not an object.
struct Loaded {
    Json values = Json::object();
    bool unreadable{false};  // the file exists but holds no store
};
Loaded read_store_file(const std::filesystem::path &file);

// Moves a file that could not be read out of the way under a name of its own, never over an
// earlier copy: "<file>.unreadable", then "<file>.unreadable-2", "-3", ... Logs a warning.
Result<std::filesystem::path> keep_unreadable_aside(const std::filesystem::path &file);

// Writes `values` to `file` through a temporary file in the same folder and a rename.
Result<void> write_atomically(const std::filesystem::path &file, const std::string &text);

// Runs store saves on a thread of its own at their deadlines. Thread-safe.
void schedule_save(std::weak_ptr<FileStore> store, std::chrono::milliseconds delay);

// Every store opened in this process, by file.
std::shared_ptr<FileStore> open_file(const std::filesystem::path &file);
std::vector<std::shared_ptr<FileStore>> open_stores();

}  // namespace framework::store::detail
