#include "engine/sessions.hpp"

#include "engine/clock.hpp"
#include "engine/file_replace.hpp"
#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/text_diff.hpp"

#include <filesystem>
#include <fstream>
#include <malloc.h>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

ApiError session_not_found(const std::string &id)
{
    return not_found("NotFoundError", "Session not found: " + id);
}

// How long deleting a session waits for its stopped turn to finish its writes.
constexpr auto removal_wait = std::chrono::seconds(30);
// The most text a diff carries per file side (the same bound as for snapshot diffs).
constexpr std::size_t max_diff_text = 512 * 1024;

void restore_file(const std::string &path, const std::optional<std::string> &content)
{
    std::error_code ec;
    if (!content) {
        fs::remove(path, ec);
        return;
    }
    (void)file_replace::replace(path, *content);
}

}  // namespace

SessionEngine::SessionEngine(Database &database, EventBus &bus, ConfigStore &config, ProviderRegistry &providers,
                             Workspaces &workspaces)
    : m_database{database}, m_bus{bus}, m_config{config}, m_providers{providers}, m_workspaces{workspaces},
      m_snapshots{std::make_unique<Snapshots>(paths::state_dir() / "snapshot")}
{}

SessionEngine::~SessionEngine()
{
    shutdown();
}

void SessionEngine::shutdown()
{
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard lock{m_mutex};
        m_stopping = true;
        for (auto &[id, run] : m_runs)
            run->abort = true;
        for (auto &[id, pending] : m_pending)
            waiting.push_back(pending);
        threads.swap(m_background);
    }
    for (auto &pending : waiting)
        answer(*pending, nlohmann::json{{"aborted", true}});
    for (auto &thread : threads)
        if (thread.joinable())
            thread.join();
    if (m_runner)
        m_runner->stop();
}

SessionEngine::RunEnd::~RunEnd()
{
    bool busy = false;
    {
        std::lock_guard lock{engine.m_mutex};
        auto it = engine.m_runs.find(session_id);
        if (it != engine.m_runs.end() && it->second == run)
            engine.m_runs.erase(it);
        busy = engine.m_busy.count(session_id) > 0;
    }
    if (busy) {
        engine.set_status(session_id, directory, "idle");
        engine.m_bus.publish(directory, "session.idle", {{"sessionID", session_id}});
    }
    std::lock_guard lock{run->mutex};
    run->ended = true;
    run->changed.notify_all();
}

bool SessionEngine::stopped_since(const std::string &session_id, std::optional<std::uint64_t> stops_when_queued) const
{
    if (!stops_when_queued)
        return false;
    auto it = m_stops.find(session_id);
    return (it == m_stops.end() ? 0 : it->second) != *stops_when_queued;
}

Result<Ok> SessionEngine::later(const std::string &session_id,
                                std::function<Result<nlohmann::json>(std::uint64_t)> work, Done done, bool busy)
{
    std::uint64_t stops = 0;
    {
        std::lock_guard lock{m_mutex};
        if (m_stopping)
            return ApiError{503, "ServerStoppingError", "The server is stopping"};
        if (auto it = m_stops.find(session_id); it != m_stops.end())
            stops = it->second;
    }
    // A queued turn counts as busy already; its end (or a failed start) makes the session idle.
    std::string directory;
    if (busy) {
        auto session = m_database.session(session_id);
        directory = session ? session->value("directory", "") : "";
        set_status(session_id, directory, "busy");
    }
    auto job = [this, session_id, work = std::move(work), done, stops]() {
        Result<nlohmann::json> result = ApiError{500, "UnknownError", "The turn ended without an answer"};
        try {
            result = work(stops);
        } catch (const std::exception &e) {
            // The turn's own exit path has cleared its run; its messages still need an end.
            result = ApiError{500, "UnknownError", std::string{"The turn failed: "} + e.what()};
            try {
                close_interrupted(session_id, result.error().message);
            } catch (...) {
            }
        } catch (...) {
            result = ApiError{500, "UnknownError", "The turn failed"};
        }
        // A turn that ended before it began (its session went meanwhile) leaves no busy mark.
        std::optional<std::string> left;  // the folder of a session still marked busy
        {
            std::lock_guard lock{m_mutex};
            if (auto it = m_busy.find(session_id); it != m_busy.end() && !m_runs.count(session_id))
                left = it->second;
        }
        if (left)
            set_status(session_id, *left, "idle");
        if (done) {
            try {
                done(std::move(result));
            } catch (...) {
            }
        }
        release_memory();
    };
    auto dropped = [done] {
        if (done)
            done(ApiError{503, "ServerStoppingError", "The server is stopping"});
    };
    if (!m_runner->submit(session_id, std::move(job), std::move(dropped))) {
        if (busy)
            set_status(session_id, directory, "idle");
        return ApiError{503, "TooManyTurnsError", "Too many turns are waiting; try again when some have finished"};
    }
    return Ok{};
}

void SessionEngine::release_memory()
{
    // A turn reads and sends the whole conversation; what it freed stays with the server (scattered
    // between what is still held) unless it is handed back. Handing it back costs time in proportion
    // to the server's size, so it happens at most every few seconds, not after every turn.
    constexpr auto every = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = m_last_release.load();
    if (now - last < std::chrono::duration_cast<std::chrono::steady_clock::duration>(every).count())
        return;
    if (m_last_release.compare_exchange_strong(last, now))
        malloc_trim(0);
}

void SessionEngine::close_interrupted(const std::string &session_id, const std::string &message)
{
    const auto now = clock::now_ms();
    for (auto info : m_database.unfinished_messages(session_id)) {
        const std::string id = info.value("id", "");
        const auto session = m_database.session(info.value("sessionID", ""));
        const std::string directory = session ? session->value("directory", "") : "";
        for (auto part : m_database.parts(id)) {
            const std::string type = part.value("type", "");
            if (type == "tool" && part.contains("state") && part["state"].is_object()) {
                const std::string status = part["state"].value("status", "");
                if (status != "pending" && status != "running")
                    continue;
                const auto state = part["state"];
                nlohmann::json started = now;
                if (state.contains("time") && state["time"].is_object() && state["time"].contains("start"))
                    started = state["time"]["start"];
                part["state"] = {{"status", "error"},
                                 {"input", state.contains("input") && state["input"].is_object()
                                               ? state["input"]
                                               : nlohmann::json::object()},
                                 {"error", "Tool execution was interrupted"},
                                 {"time", {{"start", started}, {"end", now}}}};
                (void)save_part(directory, part);
            } else if ((type == "text" || type == "reasoning") && part.contains("time") && part["time"].is_object() &&
                       !part["time"].contains("end")) {
                part["time"]["end"] = now;
                (void)save_part(directory, part);
            }
        }
        if (!info.contains("time") || !info["time"].is_object())
            info["time"] = nlohmann::json::object();
        info["time"]["completed"] = now;
        info["error"] = {{"name", "MessageAbortedError"}, {"data", {{"message", message}}}};
        (void)save_message(directory, info);
    }
}

std::shared_ptr<TurnLock> SessionEngine::session_lock(const std::string &id)
{
    std::lock_guard lock{m_mutex};
    auto &entry = m_locks[id];
    if (!entry)
        entry = std::make_shared<TurnLock>();
    return entry;
}

Result<nlohmann::json> SessionEngine::require_session(const std::string &id)
{
    auto session = m_database.session(id);
    if (!session)
        return session_not_found(id);
    return *session;
}

Result<Ok> SessionEngine::save_session(const nlohmann::json &info, const char *event)
{
    // Stored first, then published: what the store refused is announced nowhere.
    if (auto stored = m_database.put_session(info); !stored)
        return stored;
    m_bus.publish(info.value("directory", ""), event, {{"info", info}});
    return Ok{};
}

Result<Ok> SessionEngine::save_message(const std::string &directory, const nlohmann::json &info)
{
    if (auto stored = m_database.put_message(info); !stored)
        return stored;
    m_bus.publish(directory, "message.updated", {{"info", info}});
    return Ok{};
}

Result<Ok> SessionEngine::save_part(const std::string &directory, const nlohmann::json &part, const std::string &delta)
{
    if (auto stored = m_database.put_part(part); !stored)
        return stored;
    nlohmann::json properties = {{"part", part}};
    if (!delta.empty())
        properties["delta"] = delta;
    m_bus.publish(directory, "message.part.updated", std::move(properties));
    return Ok{};
}

void SessionEngine::set_status(const std::string &session_id, const std::string &directory, const std::string &type)
{
    set_status_value(session_id, directory, {{"type", type}});
}

void SessionEngine::set_status_value(const std::string &session_id, const std::string &directory,
                                     const nlohmann::json &status)
{
    const std::string type = status.value("type", "busy");
    {
        std::lock_guard lock{m_mutex};
        if (type == "idle")
            m_busy.erase(session_id);
        else
            m_busy[session_id] = directory;
        if (type == "idle" || type == "busy")
            m_status_detail.erase(session_id);
        else
            m_status_detail[session_id] = status;
    }
    m_bus.publish(directory, "session.status", {{"sessionID", session_id}, {"status", status}});
}

Result<nlohmann::json> SessionEngine::create(const std::string &directory, const nlohmann::json &body)
{
    const auto project = m_workspaces.project_for(directory);
    const auto now = clock::now_ms();
    const auto id = ids::make("ses", ids::Order::Descending);
    nlohmann::json info = {
        {"id", id},
        {"slug", id.substr(4, 12)},
        {"projectID", project.value("id", "")},
        {"directory", directory},
        {"title", "New session - " + clock::iso_now()},
        {"version", FERNWICK_VERSION},
        {"time", {{"created", now}, {"updated", now}}},
    };
    if (body.contains("parentID") && !body["parentID"].is_null()) {
        if (!body["parentID"].is_string())
            return bad_request("Field `parentID` must be a string");
        if (!m_database.session(body["parentID"]))
            return session_not_found(body["parentID"]);
        info["parentID"] = body["parentID"];
    }
    if (body.contains("title") && !body["title"].is_null()) {
        if (!body["title"].is_string())
            return bad_request("Field `title` must be a string");
        info["title"] = body["title"];
    }
    if (body.contains("permission") && !body["permission"].is_null()) {
        if (!body["permission"].is_object() && !body["permission"].is_string())
            return bad_request("Field `permission` must be a rule text or an object of rules");
        info["permission"] = body["permission"];
    }
    if (auto saved = save_session(info, "session.created"); !saved)
        return saved.error();
    return info;
}

Result<nlohmann::json> SessionEngine::get(const std::string &id)
{
    return require_session(id);
}

std::vector<nlohmann::json> SessionEngine::list(const SessionQuery &query)
{
    return m_database.sessions(query);
}

Result<nlohmann::json> SessionEngine::update(const std::string &id, const nlohmann::json &body)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    auto info = *session;
    if (body.contains("title") && !body["title"].is_null()) {
        if (!body["title"].is_string())
            return bad_request("Field `title` must be a string");
        info["title"] = body["title"];
    }
    if (body.contains("time") && !body["time"].is_null()) {
        if (!body["time"].is_object())
            return bad_request("Field `time` must be an object");
        const auto &time = body["time"];
        if (time.contains("archived")) {
            if (time["archived"].is_null())
                info["time"].erase("archived");
            else if (!time["archived"].is_number())
                return bad_request("Field `time.archived` must be a number");
            else
                info["time"]["archived"] = time["archived"];
        }
    }
    info["time"]["updated"] = clock::now_ms();
    if (auto saved = save_session(info, "session.updated"); !saved)
        return saved.error();
    return info;
}

Result<Ok> SessionEngine::remove(const std::string &id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    for (const auto &child : m_database.children(id))
        (void)remove(child.value("id", ""));
    // No turn starts from now on; a running one is stopped and finishes its writes before the
    // rows go, so nothing of the session is written or published after its deletion.
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock{m_mutex};
        m_removing.insert(id);
        if (auto it = m_runs.find(id); it != m_runs.end())
            run = it->second;
    }
    (void)abort(id);
    if (run) {
        std::unique_lock lock{run->mutex};
        run->changed.wait_for(lock, removal_wait, [&] { return run->ended; });
    }
    {
        // The turn holds the session's lock for its whole length, its writes included.
        auto turn_lock = session_lock(id);
        std::unique_lock turn{*turn_lock};
        if (auto deleted = m_database.delete_session(id); !deleted) {
            std::lock_guard lock{m_mutex};
            m_removing.erase(id);
            return deleted.error();
        }
    }
    {
        std::lock_guard lock{m_mutex};
        m_removing.erase(id);
        m_always.erase(id);
        m_stops.erase(id);
        m_busy.erase(id);
    }
    m_bus.publish(session->value("directory", ""), "session.deleted", {{"info", *session}});
    return Ok{};
}

Result<nlohmann::json> SessionEngine::fork(const std::string &id, const std::optional<std::string> &message_id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    const std::string directory = session->value("directory", "");
    auto created = create(directory, {{"title", session->value("title", "") + " (fork)"}});
    if (!created)
        return created.error();
    // The copy is one transaction: a fork holds all of the history it names or none of it.
    std::map<std::string, std::string> renamed;
    auto copied = m_database.batch([&]() -> Result<Ok> {
        for (auto item : m_database.messages(id, std::nullopt)) {
            auto info = item["info"];
            if (message_id && info.value("id", "") >= *message_id)
                break;
            const auto new_id = ids::make("msg");
            renamed[info.value("id", "")] = new_id;
            info["id"] = new_id;
            info["sessionID"] = (*created)["id"];
            if (info.contains("parentID") && renamed.count(info["parentID"]))
                info["parentID"] = renamed[info["parentID"]];
            if (auto stored = m_database.put_message(info); !stored)
                return stored;
            for (auto part : item["parts"]) {
                part["id"] = ids::make("prt");
                part["messageID"] = new_id;
                part["sessionID"] = (*created)["id"];
                if (auto stored = m_database.put_part(part); !stored)
                    return stored;
            }
        }
        return Ok{};
    });
    if (!copied) {
        (void)remove((*created)["id"]);
        return copied.error();
    }
    return *created;
}

Result<nlohmann::json> SessionEngine::share(const std::string &id, bool shared, const std::string &server_url)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    auto info = *session;
    if (shared) {
        if (m_config.config().value("share", "manual") == "disabled")
            return ApiError{400, "ShareDisabledError", "Sharing is disabled in the configuration"};
        info["share"] = {{"url", server_url + "/share/" + id}};
    } else {
        info.erase("share");
    }
    info["time"]["updated"] = clock::now_ms();
    if (auto saved = save_session(info, "session.updated"); !saved)
        return saved.error();
    return info;
}

nlohmann::json SessionEngine::compute_diffs(const std::string &session_id,
                                            const std::optional<std::string> &user_message_id, const std::string &root)
{
    struct Span {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    if (auto session = m_database.session(session_id))
        if (auto from_snapshots = snapshot_diffs(*session, user_message_id))
            return *from_snapshots;
    std::map<std::string, Span> files;
    std::vector<std::string> order;
    for (const auto &change : m_database.changes(session_id)) {
        if (user_message_id && change.user_message_id != *user_message_id)
            continue;
        auto it = files.find(change.path);
        if (it == files.end()) {
            files[change.path] = Span{change.before, change.after};
            order.push_back(change.path);
        } else {
            it->second.after = change.after;
        }
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto &path : order) {
        const auto &span = files[path];
        auto before = span.before.value_or("");
        auto after = span.after.value_or("");
        if (before == after && span.before.has_value() == span.after.has_value())
            continue;
        // Texts beyond the bound are left out, as for binary files.
        if (before.size() > max_diff_text || after.size() > max_diff_text)
            before.clear(), after.clear();
        const auto counts = text_diff::count(before, after);
        out.push_back({{"file", paths::relative(root, path)},
                       {"before", before},
                       {"after", after},
                       {"additions", counts.additions},
                       {"deletions", counts.deletions}});
    }
    return out;
}

Result<nlohmann::json> SessionEngine::diff(const std::string &id, const std::optional<std::string> &message_id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    std::error_code ec;
    const auto root = fs::weakly_canonical(session->value("directory", ""), ec).string();
    return compute_diffs(id, message_id, root);
}

Result<nlohmann::json> SessionEngine::todos(const std::string &id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    return m_database.todos(id);
}

nlohmann::json SessionEngine::status(const std::string &directory)
{
    nlohmann::json out = nlohmann::json::object();
    std::lock_guard lock{m_mutex};
    for (const auto &[id, dir] : m_busy)
        if (dir == directory) {
            auto detail = m_status_detail.find(id);
            out[id] = detail != m_status_detail.end() ? detail->second : nlohmann::json{{"type", "busy"}};
        }
    return out;
}

Result<nlohmann::json> SessionEngine::messages(const std::string &id, std::optional<std::size_t> limit)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    return nlohmann::json(m_database.messages(id, limit));
}

Result<ListingCursor> SessionEngine::listing(const std::string &id, std::optional<std::size_t> limit)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    return m_database.listing_start(id, limit);
}

Result<nlohmann::json> SessionEngine::message(const std::string &session_id, const std::string &message_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto info = m_database.message(message_id);
    if (!info || info->value("sessionID", "") != session_id)
        return not_found("NotFoundError", "Message not found: " + message_id);
    return nlohmann::json{{"info", *info}, {"parts", m_database.parts(message_id)}};
}

Result<Ok> SessionEngine::delete_part(const std::string &session_id, const std::string &message_id,
                                      const std::string &part_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto part = m_database.part(part_id);
    if (!part || part->value("messageID", "") != message_id || part->value("sessionID", "") != session_id)
        return not_found("NotFoundError", "Part not found: " + part_id);
    if (auto deleted = m_database.delete_part(part_id); !deleted)
        return deleted.error();
    m_bus.publish(session->value("directory", ""), "message.part.removed",
                  {{"sessionID", session_id}, {"messageID", message_id}, {"partID", part_id}});
    return Ok{};
}

Result<nlohmann::json> SessionEngine::update_part(const std::string &session_id, const std::string &message_id,
                                                  const std::string &part_id, const nlohmann::json &part)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto stored = m_database.part(part_id);
    if (!stored || stored->value("messageID", "") != message_id || stored->value("sessionID", "") != session_id)
        return not_found("NotFoundError", "Part not found: " + part_id);
    if (part.value("id", part_id) != part_id || part.value("messageID", message_id) != message_id ||
        part.value("sessionID", session_id) != session_id)
        return bad_request("The part's identifiers must match the address");
    if (!part.contains("type") || part["type"] != (*stored)["type"])
        return bad_request("Field `type` must stay " + (*stored)["type"].dump());
    auto updated = part;
    updated["id"] = part_id;
    updated["messageID"] = message_id;
    updated["sessionID"] = session_id;
    if (auto saved = save_part(session->value("directory", ""), updated); !saved)
        return saved.error();
    return updated;
}

Result<nlohmann::json> SessionEngine::revert(const std::string &session_id, const std::string &message_id,
                                             const std::optional<std::string> &part_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto message = m_database.message(message_id);
    if (!message || message->value("sessionID", "") != session_id)
        return not_found("NotFoundError", "Message not found: " + message_id);
    {
        std::lock_guard lock{m_mutex};
        if (m_runs.count(session_id))
            return ApiError{409, "SessionBusyError", "The session is working; stop it before reverting"};
    }
    if (auto reverted = snapshot_revert(*session, message_id, part_id)) {
        auto info = *reverted;
        info["time"]["updated"] = clock::now_ms();
        if (auto saved = save_session(info, "session.updated"); !saved)
            return saved.error();
        publish_session_diff(info);
        return info;
    }
    // Put back each file as it was before the first change made from the revert point on.
    std::map<std::string, std::optional<std::string>> originals;
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id && !originals.count(change.path))
            originals[change.path] = change.before;
    for (const auto &[path, content] : originals)
        restore_file(path, content);

    auto info = *session;
    info["revert"] = {{"messageID", message_id}};
    if (part_id)
        info["revert"]["partID"] = *part_id;
    info["time"]["updated"] = clock::now_ms();
    if (auto saved = save_session(info, "session.updated"); !saved)
        return saved.error();
    return info;
}

Result<nlohmann::json> SessionEngine::unrevert(const std::string &session_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto info = *session;
    if (!info.contains("revert"))
        return info;
    if (info["revert"].contains("snapshot")) {
        snapshot_unrevert(info);
        info["time"]["updated"] = clock::now_ms();
        if (auto saved = save_session(info, "session.updated"); !saved)
            return saved.error();
        publish_session_diff(info);
        return info;
    }
    const std::string message_id = info["revert"].value("messageID", "");
    std::map<std::string, std::optional<std::string>> latest;
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id)
            latest[change.path] = change.after;
    for (const auto &[path, content] : latest)
        restore_file(path, content);
    info.erase("revert");
    info["time"]["updated"] = clock::now_ms();
    if (auto saved = save_session(info, "session.updated"); !saved)
        return saved.error();
    return info;
}

Result<Ok> SessionEngine::drop_reverted(nlohmann::json &session)
{
    if (!session.contains("revert"))
        return Ok{};
    const std::string message_id = session["revert"].value("messageID", "");
    const std::string directory = session.value("directory", "");
    const std::string session_id = session.value("id", "");
    for (const auto &item : m_database.messages(session_id, std::nullopt)) {
        const std::string id = item["info"].value("id", "");
        if (id < message_id)
            continue;
        if (auto deleted = m_database.delete_message(id); !deleted)
            return deleted;
        m_bus.publish(directory, "message.removed", {{"sessionID", session_id}, {"messageID", id}});
    }
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id) {
            if (auto deleted = m_database.delete_changes_from(session_id, change.user_message_id); !deleted)
                return deleted;
            break;
        }
    session.erase("revert");
    return save_session(session, "session.updated");
}

std::string SessionEngine::permission_rule(const nlohmann::json &session, const std::string &permission,
                                           const std::string &agent)
{
    auto pick = [&](const nlohmann::json &rules) -> std::optional<std::string> {
        if (rules.is_string())
            return rules.get<std::string>();
        if (!rules.is_object() || !rules.contains(permission))
            return std::nullopt;
        const auto &rule = rules[permission];
        if (rule.is_string())
            return rule.get<std::string>();
        if (rule.is_object() && rule.contains("*") && rule["*"].is_string())
            return rule["*"].get<std::string>();
        return std::nullopt;
    };
    if (session.contains("permission"))
        if (auto rule = pick(session["permission"]))
            return *rule;
    const auto config = m_config.config();
    const auto agents = config.value("agent", nlohmann::json::object());
    if (agents.is_object() && agents.contains(agent) && agents[agent].is_object() &&
        agents[agent].contains("permission"))
        if (auto rule = pick(agents[agent]["permission"]))
            return *rule;
    if (agent == "plan" && (permission == "edit" || permission == "bash"))
        return "deny";
    if (config.contains("permission"))
        if (auto rule = pick(config["permission"]))
            return *rule;
    // Edits and commands ask unless the configuration says otherwise; reading never asks.
    if (permission == "edit" || permission == "bash" || permission == "doom_loop")
        return "ask";
    return "allow";
}

std::optional<nlohmann::json> SessionEngine::wait_for(const std::shared_ptr<Pending> &pending,
                                                      const std::shared_ptr<Run> &run)
{
    // Inside a turn the wait parks the turn, so a person who takes their time holds no thread.
    while (true) {
        {
            std::lock_guard lock{pending->mutex};
            if (pending->answer) {
                if (pending->answer->is_object() && pending->answer->contains("aborted"))
                    return std::nullopt;
                return *pending->answer;
            }
        }
        if (run->abort.load())
            return std::nullopt;
        pending->wakeup.wait();
    }
}

void SessionEngine::answer(Pending &pending, nlohmann::json answer)
{
    {
        std::lock_guard lock{pending.mutex};
        if (!pending.answer)
            pending.answer = std::move(answer);
    }
    pending.wakeup.notify();
}

Result<Ok> SessionEngine::ask_permission(const nlohmann::json &session, const std::shared_ptr<Run> &run,
                                         const std::string &message_id, const std::string &call_id,
                                         const std::string &permission, const std::vector<std::string> &patterns,
                                         const nlohmann::json &metadata, const std::string &agent)
{
    const auto rule = permission_rule(session, permission, agent);
    if (rule == "allow")
        return Ok{};
    if (rule == "deny")
        return ApiError{403, "PermissionDeniedError",
                        "The user has specified a rule which prevents you from using this tool (" + permission + ")"};
    const std::string session_id = session.value("id", "");
    const std::string directory = session.value("directory", "");
    // An "always" given in a session also holds in the child sessions of its subagents.
    std::vector<std::string> chain{session_id};
    for (auto parent = session.value("parentID", ""); !parent.empty() && chain.size() < 16;) {
        chain.push_back(parent);
        auto above = m_database.session(parent);
        parent = above ? above->value("parentID", "") : "";
    }
    {
        std::lock_guard lock{m_mutex};
        for (const auto &id : chain)
            if (m_always[id].count(permission))
                return Ok{};
    }
    auto pending = std::make_shared<Pending>();
    pending->kind = "permission";
    pending->session_id = session_id;
    pending->directory = directory;
    pending->request = {
        {"id", ids::make("per")},
        {"sessionID", session_id},
        {"permission", permission},
        {"patterns", patterns},
        {"always", nlohmann::json::array({"*"})},
        {"metadata", metadata},
        {"tool", {{"messageID", message_id}, {"callID", call_id}}},
        {"time", {{"created", clock::now_ms()}}},
    };
    if (call_id.empty())
        pending->request.erase("tool");
    const std::string request_id = pending->request["id"];
    auto answer = ask(pending, run, "permission.asked");
    if (!answer)
        return ApiError{499, "MessageAbortedError", "Aborted while waiting for permission"};
    const std::string response = answer->get<std::string>();
    m_bus.publish(directory, "permission.replied",
                  {{"sessionID", session_id}, {"requestID", request_id}, {"reply", response}});
    if (response == "reject")
        return ApiError{403, "PermissionRejectedError", "The user rejected permission to use this specific tool call."};
    if (response == "always") {
        std::lock_guard lock{m_mutex};
        m_always[session_id].insert(permission);
    }
    return Ok{};
}

Result<nlohmann::json> SessionEngine::ask_questions(const nlohmann::json &session, const std::shared_ptr<Run> &run,
                                                    const std::string &message_id, const std::string &call_id,
                                                    const nlohmann::json &questions)
{
    const std::string session_id = session.value("id", "");
    const std::string directory = session.value("directory", "");
    auto pending = std::make_shared<Pending>();
    pending->kind = "question";
    pending->session_id = session_id;
    pending->directory = directory;
    pending->request = {
        {"id", ids::make("que")},
        {"sessionID", session_id},
        {"questions", questions},
        {"tool", {{"messageID", message_id}, {"callID", call_id}}},
    };
    const std::string request_id = pending->request["id"];
    auto answer = ask(pending, run, "question.asked");
    if (!answer)
        return ApiError{499, "MessageAbortedError", "Aborted while waiting for an answer"};
    if (answer->is_object() && answer->contains("rejected")) {
        m_bus.publish(directory, "question.rejected", {{"sessionID", session_id}, {"requestID", request_id}});
        return ApiError{400, "QuestionRejectedError", "The user dismissed this question"};
    }
    m_bus.publish(directory, "question.replied",
                  {{"sessionID", session_id}, {"requestID", request_id}, {"answers", *answer}});
    return *answer;
}

std::optional<nlohmann::json> SessionEngine::ask(const std::shared_ptr<Pending> &pending,
                                                 const std::shared_ptr<Run> &run, const char *asked_event)
{
    const std::string request_id = pending->request["id"];
    {
        std::lock_guard lock{m_mutex};
        // A request made while the server stops would wait for an answer that never comes.
        if (m_stopping)
            return std::nullopt;
        m_pending[request_id] = pending;
    }
    m_bus.publish(pending->directory, asked_event, pending->request);
    auto answer = wait_for(pending, run);
    std::lock_guard lock{m_mutex};
    m_pending.erase(request_id);
    return answer;
}

std::vector<nlohmann::json> SessionEngine::pending_of(const char *kind, const std::string &directory)
{
    std::vector<nlohmann::json> out;
    std::lock_guard lock{m_mutex};
    for (const auto &[id, pending] : m_pending)
        if (pending->kind == kind && pending->directory == directory)
            out.push_back(pending->request);
    return out;
}

std::vector<nlohmann::json> SessionEngine::pending_permissions(const std::string &directory)
{
    return pending_of("permission", directory);
}

std::vector<nlohmann::json> SessionEngine::pending_questions(const std::string &directory)
{
    return pending_of("question", directory);
}

Result<Ok> SessionEngine::respond_permission(const std::string &session_id, const std::string &permission_id,
                                             const std::string &response)
{
    if (response != "once" && response != "always" && response != "reject")
        return bad_request("Field `response` must be \"once\", \"always\" or \"reject\"");
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock{m_mutex};
        auto it = m_pending.find(permission_id);
        if (it != m_pending.end() && it->second->kind == "permission" &&
            (session_id.empty() || it->second->session_id == session_id))
            pending = it->second;
    }
    if (!pending)
        return not_found("NotFoundError", "Permission request not found: " + permission_id);
    answer(*pending, response);
    return Ok{};
}

Result<Ok> SessionEngine::reply_question(const std::string &request_id, const nlohmann::json &answers)
{
    if (!answers.is_array())
        return bad_request("Field `answers` must be a list of label lists");
    for (const auto &answer : answers) {
        if (!answer.is_array())
            return bad_request("Field `answers` must be a list of label lists");
        for (const auto &label : answer)
            if (!label.is_string())
                return bad_request("Each answer label must be a string");
    }
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock{m_mutex};
        auto it = m_pending.find(request_id);
        if (it != m_pending.end() && it->second->kind == "question")
            pending = it->second;
    }
    if (!pending)
        return not_found("NotFoundError", "Question not found: " + request_id);
    answer(*pending, answers);
    return Ok{};
}

Result<Ok> SessionEngine::reject_question(const std::string &request_id)
{
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock{m_mutex};
        auto it = m_pending.find(request_id);
        if (it != m_pending.end() && it->second->kind == "question")
            pending = it->second;
    }
    if (!pending)
        return not_found("NotFoundError", "Question not found: " + request_id);
    answer(*pending, nlohmann::json{{"rejected", true}});
    return Ok{};
}

Result<Ok> SessionEngine::abort(const std::string &session_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    std::vector<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard lock{m_mutex};
        // Turns queued before this Stop end as soon as they come up, without calling the model.
        ++m_stops[session_id];
        auto it = m_runs.find(session_id);
        if (it != m_runs.end())
            it->second->abort = true;
        for (auto &[id, pending] : m_pending)
            if (pending->session_id == session_id)
                waiting.push_back(pending);
    }
    // A turn waiting for a person sees the Stop at once.
    for (auto &pending : waiting)
        pending->wakeup.notify();
    return Ok{};
}

}  // namespace fernwick
