/*
 * Answers the page's store commands and writes unsaved changes when the app ends. A load turns a
 * name into a file, opens its store and gives the page a numeric id; later commands send that id
 * back and run on the store it stands for. Native callers share the same open stores, so both
 * sides see one set of values. on_exit saves on the calling thread, while save_unsaved does the
 * same work on another thread and waits only for a given time.
 */
#include "framework/plugins/store.hpp"

#include "file_store.hpp"
#include "messages.hpp"

#include "framework/app.hpp"

#include <glib.h>

#include <future>
#include <map>
#include <thread>

namespace framework::store {

namespace {

// A store with nothing pending leaves its file alone. A failed save is dropped here, so the loop
// still reaches the stores after it.
void save_open_stores()
{
    for (const auto &store : detail::open_stores())
        (void)store->save_changes();
}

// The page refers to a loaded store by a resource id.
class StorePlugin final : public Plugin {
public:
    std::string_view name() const override { return "store"; }

    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        const Json &args = invocation.args;
        if (command == "load" || command == "get_store") {
            auto path = args.find("path");
            if (path == args.end() || !path->is_string() || path->get<std::string>().empty()) {
                responder.reject(invalid_args_text("path", invocation.command, std::string{messages::bad_name}));
                return true;
            }
            auto file = store_file(app.paths().data_dir, path->get<std::string>());
            // Knows only files loaded through this plugin: a store opened by native code alone has
            // no id yet and gives null.
            if (command == "get_store") {
                auto found = m_ids.find(file);
                responder.resolve(found == m_ids.end() ? Json(nullptr) : Json(found->second));
                return true;
            }
            auto store = detail::open_file(file);
            apply_options(*store, args.value("options", Json::object()));
            auto id = id_of(file, store);
            // Asked with its entries, the load answers them too, so a page that reads a whole file
            // at once makes one call for it instead of two.
            auto with_entries = args.find("entries");
            if (with_entries != args.end() && with_entries->is_boolean() && with_entries->get<bool>())
                responder.resolve(Json{{"rid", id}, {"entries", entries_of(*store)}});
            else
                responder.resolve(id);
            return true;
        }

        // Checked before the id, so a command of another name returns false with the responder
        // untouched instead of being rejected as not loaded.
        if (!known(command))
            return false;
        auto store = store_of(args);
        if (!store) {
            responder.reject(std::string{messages::not_loaded});
            return true;
        }
        run(*store, command, invocation, responder);
        return true;
    }

    void on_exit(App &) override { save_open_stores(); }

private:
    // Must match the branches of run(): a name missing here never gets there, and a name without a
    // branch there would leave the request unanswered.
    static bool known(std::string_view command)
    {
        for (std::string_view name : {"set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
                                      "length", "reload", "save"})
            if (command == name)
                return true;
        return false;
    }

    // An integer is a delay in milliseconds, with negatives raised to 0, so -5 saves without
    // delay. A missing option, a fraction or a value of another type leaves the store's current
    // setting as it is.
    static void apply_options(detail::FileStore &store, const Json &options)
    {
        if (!options.is_object())
            return;
        auto auto_save = options.find("autoSave");
        if (auto_save == options.end())
            return;
        if (auto_save->is_boolean())
            store.set_auto_save(auto_save->get<bool>() ? std::optional(std::chrono::milliseconds(100)) : std::nullopt);
        else if (auto_save->is_number_unsigned() || auto_save->is_number_integer())
            store.set_auto_save(std::chrono::milliseconds(std::max<std::int64_t>(0, auto_save->get<std::int64_t>())));
    }

    // The first load of a file takes the next id and later loads get it back: loading a, b, a
    // answers 1, 2, 1. The counter moves only on an insert.
    std::uint64_t id_of(const std::filesystem::path &file, const std::shared_ptr<detail::FileStore> &store)
    {
        auto [entry, inserted] = m_ids.try_emplace(file, m_next_id);
        if (inserted) {
            m_stores[m_next_id] = store;
            ++m_next_id;
        }
        return entry->second;
    }

    std::shared_ptr<detail::FileStore> store_of(const Json &args) const
    {
        auto rid = args.find("rid");
        if (rid == args.end() || !rid->is_number_unsigned())
            return nullptr;
        auto found = m_stores.find(rid->get<std::uint64_t>());
        return found == m_stores.end() ? nullptr : found->second;
    }

    static Json entries_of(const detail::FileStore &store)
    {
        Json result = Json::array();
        // Kept in a local because items() only refers to the object; called on the temporary
        // snapshot, it could leave the loop reading a destroyed value.
        auto values = store.snapshot();
        for (const auto &item : values.items())
            result.push_back(Json::array({item.key(), item.value()}));
        return result;
    }

    static std::string key_of(const Json &args)
    {
        auto key = args.find("key");
        return key != args.end() && key->is_string() ? key->get<std::string>() : std::string{};
    }

    static void run(detail::FileStore &store, std::string_view command, Invocation &invocation, Responder &responder)
    {
        const Json &args = invocation.args;
        bool needs_key = command == "set" || command == "get" || command == "has" || command == "delete";
        // contains() has to come first: on a const object, operator[] with a missing key is
        // undefined behaviour.
        if (needs_key && !(args.contains("key") && args["key"].is_string())) {
            responder.reject(invalid_args_text("key", invocation.command, "expected a string"));
            return;
        }
        auto key = key_of(args);

        if (command == "set") {
            store.set(key, args.value("value", Json(nullptr)));
            responder.resolve(nullptr);
        } else if (command == "get") {
            // The second element tells a stored null, [null, true], from a key that is not there,
            // [null, false].
            auto value = store.get(key);
            responder.resolve(Json::array({value.value_or(Json(nullptr)), value.has_value()}));
        } else if (command == "has") {
            responder.resolve(store.get(key).has_value());
        } else if (command == "delete") {
            responder.resolve(store.remove(key));
        } else if (command == "clear" || command == "reset") {
            store.clear();
            responder.resolve(nullptr);
        } else if (command == "keys") {
            responder.resolve(store.keys());
        } else if (command == "entries") {
            responder.resolve(entries_of(store));
        } else if (command == "values") {
            Json result = Json::array();
            auto values = store.snapshot();
            for (const auto &item : values.items())
                result.push_back(item.value());
            responder.resolve(std::move(result));
        } else if (command == "length") {
            responder.resolve(store.length());
        } else if (command == "reload") {
            store.reload();
            responder.resolve(nullptr);
        } else if (command == "save") {
            auto saved = store.save();
            if (saved)
                responder.resolve(nullptr);
            else
                responder.reject(saved.error().message);
        }
    }

    std::map<std::filesystem::path, std::uint64_t> m_ids;
    std::map<std::uint64_t, std::shared_ptr<detail::FileStore>> m_stores;
    std::uint64_t m_next_id{1};
};

}  // namespace

bool save_unsaved(std::chrono::milliseconds within)
{
    // Shared with the thread, because after a timeout this function returns while the thread may
    // still be saving and has yet to set the promise.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // On a thread of its own, so that a hung write does not hold the caller past `within`.
    std::thread([done] {
        save_open_stores();
        done->set_value();
    }).detach();
    // True means that every open store had its turn in time, not that each write succeeded, as
    // save_open_stores drops the results.
    return finished.wait_for(within) == std::future_status::ready;
}

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace framework::store
