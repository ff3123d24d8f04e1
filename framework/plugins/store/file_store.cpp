/*
 * Keeps named sets of JSON values in memory and saves them to files, by hand or after a delay.
 * Opening a store goes through a registry that holds one FileStore per path for the life of the
 * process. Each change raises a version number and, with auto-save on, registers the store with a
 * single background thread, which later calls save_changes(). Saving copies the values under
 * m_mutex and writes the file under m_save_mutex alone; where both are needed, m_save_mutex is
 * taken first. A file that cannot be parsed is moved aside before the first save replaces it.
 */
#include "file_store.hpp"

#include "messages.hpp"

#include "framework/app.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace framework::store {

namespace {

constexpr std::size_t max_plain_name = 120;
constexpr std::size_t kept_name_characters = 60;
constexpr std::size_t digest_characters = 16;

// Takes an unsigned char because isalnum is undefined for negative values, which a plain char
// gives for bytes above 127 on many platforms.
bool is_plain_character(unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; }

bool is_plain_name(std::string_view name)
{
    // A leading dot is ruled out, and ".." anywhere below, so a name used unchanged is neither
    // hidden nor a step to a parent folder.
    if (name.empty() || name.size() > max_plain_name || name.front() == '.')
        return false;
    for (unsigned char c : name)
        if (!is_plain_character(c))
            return false;
    return name.find("..") == std::string_view::npos;
}

std::string digest_of(const std::string &name)
{
    gchar *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, name.c_str(), static_cast<gssize>(name.size()));
    std::string text{digest, digest_characters};
    g_free(digest);
    return text;
}

}  // namespace

std::filesystem::path store_file(const std::filesystem::path &data_dir, const std::string &name)
{
    if (is_plain_name(name))
        return data_dir / name;

    // Readable start of the name, then a digest of the whole name: the same name always gives
    // the same file, different names different files, and nothing leaves the folder.
    std::string readable;
    for (unsigned char c : name) {
        if (readable.size() >= kept_name_characters)
            break;
        char kept = is_plain_character(c) ? static_cast<char>(c) : '_';
        // A dot is kept unless it comes first or follows another dot. "../x" becomes "_._x": the
        // first dot is replaced, the second now follows an underscore and stays, and the slash is
        // replaced.
        if (kept == '.' && (readable.empty() || readable.back() == '.'))
            kept = '_';
        readable += kept;
    }
    // "~" is not a plain character, so a built name cannot equal a name that was used unchanged.
    // The result has at most 60 + 1 + 16 = 77 characters.
    return data_dir / (readable + "~" + digest_of(name));
}

std::shared_ptr<Store> open(App &app, const std::string &name)
{
    return detail::open_file(store_file(app.paths().data_dir, name));
}

// The path is used as given, without the name rules of store_file().
std::shared_ptr<Store> open_at(const std::filesystem::path &file) { return detail::open_file(file); }

}  // namespace framework::store

namespace framework::store::detail {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<FileStore>> stores;
};

// Lives as long as the process: stores must outlast every thread that may still use them.
Registry &registry()
{
    static auto *instance = new Registry();
    return *instance;
}

// Runs delayed saves on one thread, started at the first request. m_due holds at most one entry
// per store, with a weak pointer, so a waiting save does not keep a store alive.
class Saver {
public:
    void schedule(std::weak_ptr<FileStore> store, std::chrono::milliseconds delay)
    {
        auto due = std::chrono::steady_clock::now() + delay;
        {
            std::lock_guard lock(m_mutex);
            // The address serves as map key and is not dereferenced. A store that is already gone
            // has nothing to save.
            auto key = store.lock().get();
            if (!key)
                return;
            // The first deadline stands: with a delay of 100 ms, changes at 0 and 50 ms are both
            // saved at 100 ms. Later changes do not push it back, so steady changes cannot
            // postpone saving forever.
            auto [entry, inserted] = m_due.try_emplace(key, Entry{std::move(store), due});
            if (!inserted)
                return;  // already due: a burst of changes is saved together
            if (!m_started) {
                m_started = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        m_wake.notify_all();
    }

private:
    struct Entry {
        std::weak_ptr<FileStore> store;
        std::chrono::steady_clock::time_point due;
    };

    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_due.empty()) {
                m_wake.wait(lock, [this] { return !m_due.empty(); });
                continue;
            }
            auto next = m_due.begin();
            for (auto it = m_due.begin(); it != m_due.end(); ++it)
                if (it->second.due < next->second.due)
                    next = it;
            if (std::chrono::steady_clock::now() < next->second.due) {
                // Also wakes when a new entry arrives, which may be due sooner; the search for the
                // earliest then starts over.
                m_wake.wait_until(lock, next->second.due);
                continue;
            }
            auto store = next->second.store.lock();
            // Removed before saving, so a change made during the save can register the store again
            // and is not lost.
            m_due.erase(next);
            // Writing a file may take long; with the lock held, every change to an auto-saved
            // store would have to wait for it.
            lock.unlock();
            if (store) {
                // A failed save is not repeated by itself. The store stays dirty, and its next
                // change registers it again.
                if (auto saved = store->save_changes(); !saved)
                    g_warning("automatic save of %s failed", store->path().c_str());
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<const FileStore *, Entry> m_due;
    bool m_started{false};
};

Saver &saver()
{
    // Never destroyed, because the detached thread goes on using it until the process ends.
    static auto *instance = new Saver();
    return *instance;
}

}  // namespace

Loaded read_store_file(const std::filesystem::path &file)
{
    Loaded loaded;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return loaded;

    std::ifstream input(file, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    // Covers a file that exists but cannot be opened. An empty file gets past this and is caught
    // below, as empty text is not valid JSON.
    if (!input) {
        loaded.unreadable = true;
        return loaded;
    }
    Json parsed = Json::parse(text.str(), nullptr, false);
    // Valid JSON of another kind, such as a list, counts as unreadable too, since a store needs
    // keys.
    if (parsed.is_discarded() || !parsed.is_object()) {
        loaded.unreadable = true;
        return loaded;
    }
    loaded.values = std::move(parsed);
    return loaded;
}

Result<std::filesystem::path> keep_unreadable_aside(const std::filesystem::path &file)
{
    for (int attempt = 1; attempt < 10000; ++attempt) {
        auto kept = file;
        // For "a.json" the names tried are "a.json.unreadable", then "a.json.unreadable-2" and so
        // on, so copies kept earlier are not overwritten.
        kept += attempt == 1 ? std::string{".unreadable"} : ".unreadable-" + std::to_string(attempt);
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: check first, then rename.
            std::error_code error;
            if (std::filesystem::exists(kept, error))
                continue;
            moved = ::rename(file.c_str(), kept.c_str());
        }
        if (moved == 0) {
            g_warning("%s could not be read; it was kept as %s and replaced", file.c_str(), kept.c_str());
            return kept;
        }
        // Just a taken name is worth another attempt; other errors would hit the next name as
        // well.
        if (errno != EEXIST)
            break;
    }
    g_warning("%s could not be read and could not be kept aside", file.c_str());
    return Error{ErrorCode::Io, std::string{messages::save_failed}};
}

Result<void> write_atomically(const std::filesystem::path &file, const std::string &text)
{
    std::error_code error;
    // The error is not looked at here: without the folder, the write below fails and reports it.
    std::filesystem::create_directories(file.parent_path(), error);

    GError *failure = nullptr;
    // The consistent mode writes a new file and renames it over the old one, so a crash leaves
    // either the old or the new text, not a mixture.
    if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &failure)) {
        g_error_free(failure);
        return Error{ErrorCode::Io, std::string{messages::save_failed}};
    }
    return {};
}

FileStore::FileStore(std::filesystem::path file) : m_file(std::move(file))
{
    auto loaded = read_store_file(m_file);
    m_values = std::move(loaded.values);
    // The broken file stays untouched on loading; this flag makes write_locked() move it aside at
    // the first save.
    m_keep_unreadable = loaded.unreadable;
}

std::optional<Json> FileStore::get(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

void FileStore::set(const std::string &key, Json value)
{
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = std::move(value);
        ++m_version;
    }
    // Called after the lock is released, because changed() takes m_mutex itself.
    changed();
}

bool FileStore::remove(const std::string &key)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_values.erase(key) == 0)
            return false;
        ++m_version;
    }
    changed();
    return true;
}

void FileStore::clear()
{
    {
        std::lock_guard lock(m_mutex);
        // Clearing an empty store is no change: the version stays and no save is scheduled.
        if (m_values.empty())
            return;
        m_values = Json::object();
        ++m_version;
    }
    changed();
}

std::vector<std::string> FileStore::keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto &item : m_values.items())
        result.push_back(item.key());
    return result;
}

std::size_t FileStore::length() const
{
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

Json FileStore::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

bool FileStore::dirty() const
{
    std::lock_guard lock(m_mutex);
    return m_version != m_saved_version;
}

void FileStore::set_auto_save(std::optional<std::chrono::milliseconds> delay)
{
    std::lock_guard lock(m_mutex);
    // Takes effect with the next change. A save already scheduled still runs, and changes made
    // before are not scheduled afterwards.
    m_auto_save = delay;
}

void FileStore::reload()
{
    // Read before taking the lock, so other threads can use the old values meanwhile. Unsaved
    // changes are then discarded.
    auto loaded = read_store_file(m_file);
    std::lock_guard lock(m_mutex);
    m_values = std::move(loaded.values);
    m_keep_unreadable = loaded.unreadable;
    // Raised and marked as saved together: the values match the file, so the store is not dirty,
    // and the new number sets them apart from a save still under way.
    ++m_version;
    m_saved_version = m_version;
}

Result<void> FileStore::save()
{
    // Writes even when nothing changed, unlike save_changes().
    std::lock_guard save_lock(m_save_mutex);
    return write_locked();
}

Result<void> FileStore::save_changes()
{
    std::lock_guard save_lock(m_save_mutex);
    // Checked under m_save_mutex, so a save that has just finished on another thread is taken into
    // account and not repeated.
    if (!dirty())
        return {};
    return write_locked();
}

// The caller must hold m_save_mutex, so that two saves cannot overtake each other and leave the
// older text in the file.
Result<void> FileStore::write_locked()
{
    std::string text;
    std::uint64_t version = 0;
    bool keep_unreadable = false;
    {
        // Text and version are taken together, so the version describes exactly what gets written.
        // The lock ends before the file work, and changes can go on during it.
        std::lock_guard lock(m_mutex);
        text = m_values.dump(2);
        version = m_version;
        keep_unreadable = m_keep_unreadable;
    }

    std::error_code error;
    // The file may be gone, for instance when an earlier attempt moved it aside and then failed to
    // write. If moving it fails, nothing is written and the old contents stay.
    if (keep_unreadable && std::filesystem::exists(m_file, error)) {
        auto kept = keep_unreadable_aside(m_file);
        if (!kept)
            return kept.error();
    }

    auto written = write_atomically(m_file, text);
    if (!written) {
        g_warning("saving %s failed", m_file.c_str());
        return written;
    }
    std::lock_guard lock(m_mutex);
    m_keep_unreadable = false;
    // A change during the write raises m_version from 5 to 6 while 5 is recorded here, so the
    // store stays dirty. The maximum guards against a reload meanwhile: with 6 already marked as
    // saved, falling back to 5 would make the store look changed.
    m_saved_version = std::max(m_saved_version, version);
    return {};
}

void FileStore::changed()
{
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(m_mutex);
        delay = m_auto_save;
    }
    if (delay)
        schedule_save(weak_from_this(), *delay);
}

void schedule_save(std::weak_ptr<FileStore> store, std::chrono::milliseconds delay)
{
    saver().schedule(std::move(store), delay);
}

std::shared_ptr<FileStore> open_file(const std::filesystem::path &file)
{
    auto &state = registry();
    // Held while the file is read, so two threads opening the same path at once get the same
    // store.
    std::lock_guard lock(state.mutex);
    auto &slot = state.stores[file];
    if (!slot)
        slot = std::make_shared<FileStore>(file);
    return slot;
}

std::vector<std::shared_ptr<FileStore>> open_stores()
{
    // Returns shared pointers in a list of their own, so the caller can save the stores without
    // holding the registry's lock.
    auto &state = registry();
    std::lock_guard lock(state.mutex);
    std::vector<std::shared_ptr<FileStore>> result;
    for (const auto &[file, store] : state.stores)
        result.push_back(store);
    return result;
}

}  // namespace framework::store::detail
