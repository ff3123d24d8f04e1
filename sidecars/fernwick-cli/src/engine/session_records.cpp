// Session records: sessions, their messages and parts, forks, diffs and reverts; stored first, then published.
#include "engine/sessions.hpp"

#include "engine/clock.hpp"
#include "engine/file_replace.hpp"
#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/text_diff.hpp"

#include <filesystem>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

// One wording for each lookup that fails, so that an unknown id gives the same 404 from each
// method here.
ApiError session_not_found(const std::string &id)
{
    return not_found("NotFoundError", "Session not found: " + id);
}

// How long deleting a session waits for its stopped turn to finish its writes.
constexpr auto removal_wait = std::chrono::seconds(30);
// The most text a diff carries per file side (the same bound as for snapshot diffs).
constexpr std::size_t max_diff_text = 512 * 1024;

// No content means that the file did not exist at that point, so it is removed. An empty string is
// different: it restores an existing but empty file. Failures are not reported to the caller.
void restore_file(const std::string &path, const std::optional<std::string> &content)
{
    std::error_code ec;
    if (!content) {
        fs::remove(path, ec);
        return;
    }
    (void)file_replace::replace(path, *content);
}

// Parts are looked up by their own id alone, so this check stops a part from being reached through
// the address of another session or message.
bool belongs(const records::Part &part, const std::string &session_id, const std::string &message_id)
{
    return part.sessionID == session_id && part.messageID == message_id;
}

}  // namespace

std::optional<records::SessionInfo> SessionEngine::load_session(const std::string &id)
{
    auto stored = m_database.session(id);
    if (!stored)
        return std::nullopt;
    return records::read_session(*stored);
}

Result<records::SessionInfo> SessionEngine::require_session(const std::string &id)
{
    auto session = load_session(id);
    if (!session)
        return session_not_found(id);
    return *session;
}

// Returns the record just written, which callers pass on as their answer. The info passed in is
// left alone, so its stored member still holds the record as it was read.
Result<nlohmann::json> SessionEngine::save_session(const records::SessionInfo &info, const char *event)
{
    // Stored first, then published: what the store refused is announced nowhere.
    auto record = records::session_record(info);
    if (auto stored = m_database.put_session(record); !stored)
        return stored.error();
    m_bus.publish(info.directory, event, {{"info", record}});
    return record;
}

Result<Ok> SessionEngine::save_message(const std::string &directory, const nlohmann::json &info)
{
    if (auto stored = m_database.put_message(info); !stored)
        return stored;
    m_bus.publish(directory, "message.updated", {{"info", info}});
    return Ok{};
}

// The store gets the whole part each time; delta travels only in the event, for listeners that
// append text as it arrives. An empty delta leaves the key out altogether.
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

// The defaults are filled in first and the body's fields are laid over them. The checks on parent
// and permission come before save_session, so a refused body stores no session and publishes no
// event.
Result<nlohmann::json> SessionEngine::create(const std::string &directory, const bodies::SessionCreate &body)
{
    const auto project = m_workspaces.project_for(directory);
    const auto now = clock::now_ms();
    const auto id = ids::make("ses", ids::Order::Descending);
    records::SessionInfo info;
    info.id = id;
    // Skips the first four characters of the id, the "ses" prefix and one more, and takes up to 12
    // of the rest. substr would throw on an id shorter than four characters.
    info.slug = id.substr(4, 12);
    info.projectID = project.value("id", "");
    info.directory = directory;
    info.title = "New session - " + clock::iso_now();
    info.version = FERNWICK_VERSION;
    info.time.created = now;
    info.time.updated = now;
    if (body.parentID) {
        if (!m_database.session(*body.parentID))
            return session_not_found(*body.parentID);
        info.parentID = *body.parentID;
    }
    if (body.title)
        info.title = *body.title;
    if (!body.permission.is_null()) {
        if (!body.permission.is_object() && !body.permission.is_string())
            return bad_request("Field `permission` must be a rule text or an object of rules");
        info.permission = body.permission;
    }
    return save_session(info, "session.created");
}

Result<nlohmann::json> SessionEngine::get(const std::string &id)
{
    auto stored = m_database.session(id);
    if (!stored)
        return session_not_found(id);
    return *stored;
}

std::vector<nlohmann::json> SessionEngine::list(const SessionQuery &query)
{
    return m_database.sessions(query);
}

Result<nlohmann::json> SessionEngine::update(const std::string &id, const bodies::SessionUpdate &body)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    auto info = *session;
    if (body.title)
        info.title = *body.title;
    // Three cases are told apart: {"archived": null} clears the mark, a number sets it, and a
    // missing key arrives as the discarded value of bodies::absent() and changes nothing. Any
    // other type is refused before the save, which also drops a title already changed in the local
    // copy.
    if (body.time) {
        const auto &archived = body.time->archived;
        if (archived.is_null())
            info.time.archived = nullptr;
        else if (archived.is_number())
            info.time.archived = archived;
        else if (!archived.is_discarded())
            return bad_request("Field `time.archived` must be a number");
    }
    info.time.updated = clock::now_ms();
    return save_session(info, "session.updated");
}

// Deletes the children first, then marks the session as being removed, stops its turn, waits for
// it, deletes the rows and publishes last. m_mutex is held only for short steps and never across a
// wait.
Result<Ok> SessionEngine::remove(const std::string &id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    // Goes down the whole tree before the parent is touched. The result is ignored, so a child
    // that could not be deleted does not keep the parent from going.
    for (const auto &child : m_database.children(id))
        (void)remove(child.value("id", ""));
    // No turn starts from now on; a running one is stopped and finishes its writes before the
    // rows go, so nothing of the session is written or published after its deletion.
    std::shared_ptr<Run> run;
    {
        // The mark and the lookup share one lock, so no run can be entered under this mutex
        // between them. The shared pointer keeps the Run alive for the wait below even if its
        // entry leaves m_runs meanwhile.
        std::lock_guard lock{m_mutex};
        m_removing.insert(id);
        if (auto it = m_runs.find(id); it != m_runs.end())
            run = it->second;
    }
    (void)abort(id);
    if (run) {
        std::unique_lock lock{run->mutex};
        // Returns at once if the run has already ended. The result is not needed: after a timeout
        // the session lock below still holds the deletion back until the turn lets go.
        run->changed.wait_for(lock, removal_wait, [&] { return run->ended; });
    }
    {
        // The turn holds the session's lock for its whole length, its writes included.
        auto turn_lock = session_lock(id);
        std::unique_lock turn{*turn_lock};
        if (auto deleted = m_database.delete_session(id); !deleted) {
            // m_mutex is taken here while the turn lock is held. Code that takes both must keep
            // this order, or two threads could block each other. On failure the mark is taken
            // back, because the session still exists.
            std::lock_guard lock{m_mutex};
            m_removing.erase(id);
            return deleted.error();
        }
    }
    {
        // The per-session state goes only after the rows are deleted. The removal mark stays until
        // this point, so it covers the whole deletion.
        std::lock_guard lock{m_mutex};
        m_removing.erase(id);
        m_always.erase(id);
        m_stops.erase(id);
        m_busy.erase(id);
    }
    // The rows are gone by now, so the event carries the record read at the start.
    m_bus.publish(session->directory, "session.deleted", {{"info", session->stored}});
    return Ok{};
}

// Copies the history up to, but not including, message_id; without one it copies everything. Each
// message and part gets a new id, so the two sessions share no rows afterwards.
Result<nlohmann::json> SessionEngine::fork(const std::string &id, const std::optional<std::string> &message_id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    const std::string directory = session->directory;
    bodies::SessionCreate body;
    // Only a title is passed on, so the fork starts without a parent and without the original's
    // permission rules.
    body.title = session->title + " (fork)";
    auto created = create(directory, body);
    if (!created)
        return created.error();
    // The copy is one transaction: a fork holds all of the history it names or none of it.
    std::map<std::string, std::string> renamed;
    auto copied = m_database.batch([&]() -> Result<Ok> {
        const std::string fork_id = (*created)["id"];
        for (const auto &item : m_database.messages(id, std::nullopt)) {
            auto info = records::read_message(item["info"]);
            // Ids are compared as text, so this relies on message ids that sort by age and on
            // messages() returning them in that order. With messages a, b, c and message_id c, a
            // and b are copied.
            if (message_id && info.id >= *message_id)
                break;
            const auto new_id = ids::make("msg");
            renamed[info.id] = new_id;
            info.id = new_id;
            info.sessionID = fork_id;
            // A parent comes earlier in the history, so its new id is already in the map when the
            // reply is reached. For a parent that was not copied, the old id stays.
            if (info.parentID)
                if (auto parent = renamed.find(*info.parentID); parent != renamed.end())
                    info.parentID = parent->second;
            // Written straight to the database rather than through save_message, so nothing is
            // published from inside a transaction that may still fail.
            if (auto stored = m_database.put_message(records::message_record(info)); !stored)
                return stored;
            for (const auto &stored_part : item["parts"]) {
                auto part = records::read_part(stored_part);
                part.id = ids::make("prt");
                part.messageID = new_id;
                part.sessionID = fork_id;
                if (auto stored = m_database.put_part(records::part_record(part)); !stored)
                    return stored;
            }
        }
        return Ok{};
    });
    // The new session was stored and announced before the batch began, so the failed transaction
    // does not take it back. remove deletes it and publishes that.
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
        // Checked only when sharing is turned on, so a session shared earlier can still be
        // unshared after the configuration disables sharing.
        if (m_config.config().value("share", "manual") == "disabled")
            return ApiError{400, "ShareDisabledError", "Sharing is disabled in the configuration"};
        info.share = records::SessionShare{server_url + "/share/" + id};
    } else {
        info.share.reset();
    }
    info.time.updated = clock::now_ms();
    return save_session(info, "session.updated");
}

// Gives the net change per file, for the whole session or for the turn of one user message.
// Snapshots are preferred; when they yield nothing, the recorded changes are folded together,
// which relies on changes() returning them in the order they were made.
nlohmann::json SessionEngine::compute_diffs(const std::string &session_id,
                                            const std::optional<std::string> &user_message_id, const std::string &root)
{
    struct Span {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    if (auto session = load_session(session_id))
        if (auto from_snapshots = snapshot_diffs(*session, user_message_id))
            return *from_snapshots;
    std::map<std::string, Span> files;
    // The map sorts by path, so this list keeps the order in which files were first touched.
    std::vector<std::string> order;
    for (const auto &change : m_database.changes(session_id)) {
        if (user_message_id && change.user_message_id != *user_message_id)
            continue;
        auto it = files.find(change.path);
        if (it == files.end()) {
            files[change.path] = Span{change.before, change.after};
            order.push_back(change.path);
        } else {
            // Only the end moves on; the first before stays. Changes A to B and B to C in one file
            // come out as A to C.
            it->second.after = change.after;
        }
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto &path : order) {
        const auto &span = files[path];
        auto before = span.before.value_or("");
        auto after = span.after.value_or("");
        // A file that ends as it began is skipped, also one created and removed again. Comparing
        // has_value keeps a newly created empty file in the list: both texts are "", but only one
        // side existed.
        if (before == after && span.before.has_value() == span.after.has_value())
            continue;
        // Texts beyond the bound are left out, as for binary files.
        if (before.size() > max_diff_text || after.size() > max_diff_text)
            before.clear(), after.clear();
        // Counted after the clearing above, so when one side is over the bound, both texts passed
        // in are empty.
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
    // With an error code this does not throw; on failure it gives an empty path, and the root is
    // then an empty string.
    const auto root = fs::weakly_canonical(session->directory, ec).string();
    return compute_diffs(id, message_id, root);
}

// The session is looked up first, so an unknown id answers 404 rather than whatever the store
// returns for it. messages and listing follow the same rule.
Result<nlohmann::json> SessionEngine::todos(const std::string &id)
{
    auto session = require_session(id);
    if (!session)
        return session.error();
    return m_database.todos(id);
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
    auto stored = m_database.message(message_id);
    // The store finds a message by its id alone. One that belongs to another session gets the same
    // answer as one that does not exist.
    if (!stored || records::read_message(*stored).sessionID != session_id)
        return not_found("NotFoundError", "Message not found: " + message_id);
    return nlohmann::json{{"info", *stored}, {"parts", m_database.parts(message_id)}};
}

Result<Ok> SessionEngine::delete_part(const std::string &session_id, const std::string &message_id,
                                      const std::string &part_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto stored = m_database.part(part_id);
    if (!stored || !belongs(records::read_part(*stored), session_id, message_id))
        return not_found("NotFoundError", "Part not found: " + part_id);
    if (auto deleted = m_database.delete_part(part_id); !deleted)
        return deleted.error();
    m_bus.publish(session->directory, "message.part.removed",
                  {{"sessionID", session_id}, {"messageID", message_id}, {"partID", part_id}});
    return Ok{};
}

// Replaces a stored part with the one from the request. part.stored must hold the body as it was
// sent, since the checks below use it to see which fields were given.
Result<nlohmann::json> SessionEngine::update_part(const std::string &session_id, const std::string &message_id,
                                                  const std::string &part_id, records::Part part)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto stored = m_database.part(part_id);
    if (!stored)
        return not_found("NotFoundError", "Part not found: " + part_id);
    const auto current = records::read_part(*stored);
    if (!belongs(current, session_id, message_id))
        return not_found("NotFoundError", "Part not found: " + part_id);
    // The body is the whole new part; the identifiers it leaves out are those of the address.
    const auto given = [&](const char *field, const std::string &value, const std::string &address) {
        // The struct alone cannot tell a missing id from an empty one. A body without "id" passes,
        // while "id": "" counts as given and is refused.
        return part.stored.contains(field) && value != address;
    };
    if (given("id", part.id, part_id) || given("messageID", part.messageID, message_id) ||
        given("sessionID", part.sessionID, session_id))
        return bad_request("The part's identifiers must match the address");
    // The type is required even though it cannot change. dump() puts it in quotes, so the message
    // reads: must stay "text".
    if (!part.stored.contains("type") || part.type != current.type)
        return bad_request("Field `type` must stay " + nlohmann::json(current.type).dump());
    part.id = part_id;
    part.messageID = message_id;
    part.sessionID = session_id;
    auto updated = records::part_record(part);
    if (auto saved = save_part(session->directory, updated); !saved)
        return saved.error();
    return updated;
}

// Puts the files back and marks the point in the session, but deletes no messages. That leaves
// unrevert possible until drop_reverted makes the step final.
Result<nlohmann::json> SessionEngine::revert(const std::string &session_id, const std::string &message_id,
                                             const std::optional<std::string> &part_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto message = m_database.message(message_id);
    if (!message || records::read_message(*message).sessionID != session_id)
        return not_found("NotFoundError", "Message not found: " + message_id);
    {
        std::lock_guard lock{m_mutex};
        if (m_runs.count(session_id))
            return ApiError{409, "SessionBusyError", "The session is working; stop it before reverting"};
    }
    // Snapshots are tried first; without a result the recorded changes below are used. On this
    // path the diff is published only once the session is saved, so listeners never see a diff for
    // a revert the store refused.
    if (auto reverted = snapshot_revert(*session, message_id, part_id)) {
        auto info = *reverted;
        const auto diffs = recount_changes(info);
        info.time.updated = clock::now_ms();
        auto saved = save_session(info, "session.updated");
        if (saved)
            publish_session_diff(info, diffs);
        return saved;
    }
    // Put back each file as it was before the first change made from the revert point on.
    std::map<std::string, std::optional<std::string>> originals;
    // Only the first change per path counts, because its before is the state at the revert point.
    // If message 2 made A into B and message 3 made B into C, reverting to 2 restores A and
    // reverting to 3 restores B.
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id && !originals.count(change.path))
            originals[change.path] = change.before;
    for (const auto &[path, content] : originals)
        restore_file(path, content);

    auto info = *session;
    // A fresh mark without a snapshot. Its absence tells unrevert to bring the files back from the
    // change records.
    info.revert = records::SessionRevert{};
    info.revert->messageID = message_id;
    info.revert->partID = part_id;
    info.time.updated = clock::now_ms();
    return save_session(info, "session.updated");
}

Result<nlohmann::json> SessionEngine::unrevert(const std::string &session_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    auto info = *session;
    // Nothing to undo: the record is returned as read, with no write, no event and no new update
    // time.
    if (!info.revert)
        return info.stored;
    if (info.revert->snapshot) {
        snapshot_unrevert(info);
        const auto diffs = recount_changes(info);
        info.time.updated = clock::now_ms();
        auto saved = save_session(info, "session.updated");
        if (saved)
            publish_session_diff(info, diffs);
        return saved;
    }
    const std::string message_id = info.revert->messageID;
    // The mirror of revert: each later change overwrites the earlier one, so the last after wins.
    // With A to B and then B to C the file becomes C, and a file whose last change removed it is
    // removed again.
    std::map<std::string, std::optional<std::string>> latest;
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id)
            latest[change.path] = change.after;
    for (const auto &[path, content] : latest)
        restore_file(path, content);
    info.revert.reset();
    info.time.updated = clock::now_ms();
    return save_session(info, "session.updated");
}

// Makes a revert final by deleting the messages and change records from the marked point on. The
// caller's session is updated in place; without a mark nothing happens.
Result<Ok> SessionEngine::drop_reverted(records::SessionInfo &session)
{
    if (!session.revert)
        return Ok{};
    const std::string message_id = session.revert->messageID;
    const std::string &directory = session.directory;
    const std::string &session_id = session.id;
    for (const auto &item : m_database.messages(session_id, std::nullopt)) {
        const std::string id = records::read_message(item["info"]).id;
        // The marked message itself goes too, since only smaller ids are kept.
        if (id < message_id)
            continue;
        if (auto deleted = m_database.delete_message(id); !deleted)
            return deleted;
        m_bus.publish(directory, "message.removed", {{"sessionID", session_id}, {"messageID", id}});
    }
    for (const auto &change : m_database.changes(session_id))
        if (change.assistant_message_id >= message_id) {
            // One call is made, for the first change at or after the point, and the loop then
            // ends, so that call has to cover the later changes as well.
            if (auto deleted = m_database.delete_changes_from(session_id, change.user_message_id); !deleted)
                return deleted;
            break;
        }
    // The mark goes last. If a deletion above fails, it is still there, and the next call carries
    // on with what is left.
    session.revert.reset();
    if (auto saved = save_session(session, "session.updated"); !saved)
        return saved.error();
    return Ok{};
}

}  // namespace fernwick
