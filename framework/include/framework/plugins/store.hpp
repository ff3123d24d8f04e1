#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/result.hpp"

// Key-value store files in the app's data folder.
namespace framework::store {

// One store file. Thread-safe; get/set work on memory, save writes atomically (temp + rename).
class Store {
public:
    virtual ~Store() = default;
    virtual std::optional<Json> get(const std::string &key) const = 0;
    virtual void set(const std::string &key, Json value) = 0;
    virtual bool remove(const std::string &key) = 0;
    virtual void clear() = 0;
    virtual std::vector<std::string> keys() const = 0;
    virtual std::size_t length() const = 0;
    virtual Result<void> save() = 0;
    virtual const std::filesystem::path &path() const = 0;
};

// The file that holds store `name` inside `data_dir`. Names that contain "/" or ".." are mapped
// to a safe file name inside the folder; the same name always maps to the same file.
std::filesystem::path store_file(const std::filesystem::path &data_dir, const std::string &name);

// Opens (or returns the already open) store `name`. A missing or unreadable file opens empty.
std::shared_ptr<Store> open(App &app, const std::string &name);
std::shared_ptr<Store> open_at(const std::filesystem::path &file);

// Writes what the open stores hold and have not written yet, as the app does when it exits, for an
// exit that cannot go through that: waits at most `within` (a write may hang on a stuck disk) and
// gives whether every write finished by then.
bool save_unsaved(std::chrono::milliseconds within);

std::unique_ptr<Plugin> make_plugin();

}  // namespace framework::store
