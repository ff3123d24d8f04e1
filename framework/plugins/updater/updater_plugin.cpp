/*
 * Takes update commands from the page and runs them against the blocking Updater. handle()
 * validates the arguments on the calling thread, then hands the slow part to a worker, which
 * answers through the copied Responder. A check that finds a release stores it under a numeric id,
 * sent to the page as "rid", and later commands name the update by that id alone. PendingUpdates
 * is the state the jobs share: it carries the verified file from "download" to a later "install".
 * initialize() has to run before any command, because it creates the Updater.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "feed.hpp"
#include "framework/app.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "framework/workers.hpp"
#include "messages.hpp"
#include "updater.hpp"

namespace framework::updater {
namespace {

// An update found by a check, and its verified download once there is one.
struct Pending {
    UpdateInfo info;
    std::optional<std::filesystem::path> downloaded;
};

// Jobs on different workers use one instance, so each method takes the mutex for its short map
// access and no lock is held during network or install work.
class PendingUpdates {
public:
    // Ids start at 1 and grow by one, so the map's first entry is the oldest find. With 8 entries
    // kept as ids 1 to 8, adding id 9 makes the size 9 and drops id 1 along with its downloaded
    // file.
    std::uint64_t add(UpdateInfo info)
    {
        std::lock_guard lock(m_mutex);
        m_updates.emplace(++m_last, Pending{std::move(info), std::nullopt});
        // The page checks again and again over a long session; only recent finds stay usable.
        while (m_updates.size() > max_kept) {
            if (auto &oldest = m_updates.begin()->second; oldest.downloaded) {
                // A file that cannot be removed must not make the new find fail, so the error is
                // dropped.
                std::error_code ignored;
                std::filesystem::remove(*oldest.downloaded, ignored);
            }
            m_updates.erase(m_updates.begin());
        }
        return m_last;
    }
    // Hands out a copy, so the caller can work on it for minutes while another check evicts the
    // entry.
    std::optional<Pending> get(std::uint64_t id) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_updates.find(id);
        return found == m_updates.end() ? std::nullopt : std::optional<Pending>{found->second};
    }
    // The entry may have been evicted or forgotten while the download ran; the id is then ignored
    // rather than added again.
    void set_downloaded(std::uint64_t id, std::filesystem::path file)
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_updates.find(id); found != m_updates.end())
            found->second.downloaded = std::move(file);
    }
    void forget(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_updates.erase(id);
    }

private:
    static constexpr std::size_t max_kept = 8;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Pending> m_updates;
    std::uint64_t m_last{0};
};

// "date" and "body" are left out, not sent as null, when the feed had none. The url and signature
// are not passed on: the page refers to the update by "rid".
Json update_to_json(const UpdateInfo &update, std::uint64_t id)
{
    Json json{{"rid", id}, {"version", update.version}, {"currentVersion", update.current_version}};
    if (update.date)
        json["date"] = *update.date;
    if (update.body)
        json["body"] = *update.body;
    return json;
}

// Download events go to "updater://download/<channel>", a name the page script picked and listens on.
std::optional<std::string> event_name(const Json &args)
{
    auto channel = args.find("channel");
    if (channel == args.end() || channel->is_null())
        return std::string{};
    if (!channel->is_string())
        return std::nullopt;
    auto text = channel->get<std::string>();
    // The cast matters because std::isalnum is undefined for negative char values, which bytes
    // outside ASCII can be.
    bool valid = !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (!valid)
        return std::nullopt;
    return "updater://download/" + text;
}

// The updater: "check" asks the endpoints, "download" fetches and verifies, "install" replaces
// the program files, "download_and_install" does both. Network and disk work runs on workers.
class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }

    Result<void> initialize(App &app, const Json &settings) override
    {
        UpdaterSettings options;
        apply_settings(options, settings);
        const auto &context = app.context();
        // The package's version wins over the configured one. It has to be set before the user
        // agent below, which ends in it: without a product name, version 0.2.0 gives
        // "Velmor/0.2.0".
        options.current_version = context.package.version_text.empty() ? context.config.version
                                                                        : context.package.version_text;
        options.platform = current_platform();
        options.install_dir = app.paths().executable_dir;
        options.download_dir = app.paths().cache_dir / "updates";
        options.user_agent = (context.config.product_name.empty() ? std::string{"Velmor"} : context.config.product_name) +
                             "/" + options.current_version;
        // Downloads belong to the run that found them; leftovers of an earlier run are never installed.
        std::error_code ignored;
        std::filesystem::remove_all(options.download_dir, ignored);
        m_updater = std::make_shared<Updater>(std::move(options));
        return {};
    }

    // False means the command is not one of this plugin's. True means it was answered here or a
    // worker will answer it, so bad arguments also return true.
    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (command == "check") {
            check(responder);
            return true;
        }
        if (command != "download" && command != "install" && command != "download_and_install")
            return false;

        auto id = invocation.args.find("rid");
        if (id == invocation.args.end() || !id->is_number_unsigned()) {
            responder.answer(Error{ErrorCode::InvalidArgument,
                                   invalid_args_text("rid", command, "expected the id of a found update")});
            return true;
        }
        auto event = event_name(invocation.args);
        if (!event) {
            responder.answer(Error{ErrorCode::InvalidArgument,
                                   invalid_args_text("channel", command, "expected letters, digits, - or _")});
            return true;
        }
        // The three commands become two flags: "download" is true/false, "install" is false/true
        // and "download_and_install" is true/true.
        bool download = command != "install";
        bool install = command != "download";
        run(app, id->get<std::uint64_t>(), *event, download, install, responder);
        return true;
    }

private:
    void check(const Responder &responder)
    {
        // The job holds its own shared pointers instead of `this`, so it does not depend on the
        // plugin object still existing.
        workers::submit([updater = m_updater, pending = m_pending, responder] {
            auto found = updater->check();
            if (!found)
                return responder.answer(found.error());
            if (!found->has_value())
                return responder.resolve(nullptr);
            auto id = pending->add(**found);
            responder.resolve(update_to_json(**found, id));
        });
    }

    void run(App &app, std::uint64_t id, std::string event, bool download, bool install, const Responder &responder)
    {
        // `app` is captured as a plain pointer, so the App has to outlive the job.
        workers::submit([app = &app, updater = m_updater, pending = m_pending, id, event, download, install, responder] {
            auto update = pending->get(id);
            if (!update)
                return responder.answer(Error{ErrorCode::NotFound, std::string{messages::unknown_update}});
            // Filled by an earlier "download" of the same id; a plain "install" depends on it, and
            // the download step below replaces it.
            auto file = update->downloaded;
            if (download) {
                auto downloaded = updater->download(update->info, [&](const Json &payload) {
                    if (!event.empty())
                        app->emit(event, payload);
                });
                if (!downloaded)
                    return responder.answer(downloaded.error());
                file = *downloaded;
                pending->set_downloaded(id, *file);
            }
            if (!install)
                return responder.resolve(nullptr);
            if (!file)
                return responder.answer(Error{ErrorCode::InvalidArgument, std::string{messages::not_downloaded}});
            auto installed = updater->install(*file);
            // The id is dropped whether or not the install succeeded, so another attempt with it
            // gets the unknown-update error and the page has to check again.
            pending->forget(id);
            if (!installed)
                return responder.answer(installed.error());
            responder.resolve(nullptr);
        });
    }

    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<PendingUpdates> m_pending{std::make_shared<PendingUpdates>()};
};

}  // namespace
}  // namespace framework::updater

namespace framework::plugins {
std::unique_ptr<Plugin> updater() { return std::make_unique<framework::updater::UpdaterPlugin>(); }
}  // namespace framework::plugins
