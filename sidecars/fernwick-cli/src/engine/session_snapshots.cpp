// Undo, redo and review from work-tree snapshots: each step of a turn records the project folder
// before and after it, and a "patch" part names the files that changed in between, whoever
// changed them (the agent's file tools, its shell commands or the user's terminals).
#include "engine/sessions.hpp"

#include "engine/clock.hpp"
#include "engine/file_replace.hpp"
#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/text_diff.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

// Puts a file of the project back to `content` (none: removed), never through a link that
// leads out of the project. False when it could not be done.
bool put_back(const std::filesystem::path &root, const std::string &path, const std::optional<std::string> &content)
{
    const auto file = fs::path{path};
    auto folder = paths::confine(root, file.parent_path().string());
    if (!folder)
        return false;
    const auto target = *folder / file.filename();
    std::error_code ec;
    if (!content) {
        fs::remove(target, ec);
        return !ec;
    }
    return static_cast<bool>(file_replace::replace(target, *content));
}

}  // namespace
namespace {

bool looks_binary(const std::string &text)
{
    return text.find('\0') != std::string::npos;
}

// A diff carries a file's texts up to this size; a larger file is listed without them, as a binary
// file is, so one huge log cannot swell every message and event that holds the diff.
constexpr std::size_t max_diff_text = 512 * 1024;

}  // namespace

void SessionEngine::set_snapshot_folder(const std::filesystem::path &folder)
{
    m_snapshots->set_store_root(folder);
}

std::optional<std::string> SessionEngine::snapshot_track(const std::string &directory)
{
    const auto config = m_config.config();
    if (config.contains("snapshot") && config["snapshot"] == false)
        return std::nullopt;
    return m_snapshots->track(directory);
}

std::optional<nlohmann::json> SessionEngine::save_patch(const std::string &directory, const std::string &session_id,
                                                        const std::string &message_id, const std::string &from,
                                                        const std::string &to)
{
    const auto files = m_snapshots->changed(directory, from, to);
    if (files.empty())
        return std::nullopt;
    records::PatchPart patch;
    patch.id = ids::make("prt");
    patch.sessionID = session_id;
    patch.messageID = message_id;
    patch.from = from;
    patch.hash = to;
    patch.files = files;
    auto part = records::part_record(patch);
    if (!save_part(directory, part))
        return std::nullopt;
    return part;
}

std::vector<SessionEngine::PatchRecord> SessionEngine::patch_records(const std::string &session_id)
{
    std::vector<PatchRecord> out;
    // Only the patch parts are read, and the message of each once: a long session costs little here.
    std::map<std::string, std::optional<std::string>> parents;  // assistant message -> its user message
    for (const auto &stored : m_database.parts_of_type(session_id, "patch")) {
        const auto part = records::read_patch_part(stored);
        const std::string &message_id = part.messageID;
        auto it = parents.find(message_id);
        if (it == parents.end()) {
            const auto info = m_database.message(message_id);
            std::optional<std::string> parent;
            if (info && info->value("role", "") == "assistant")
                parent = info->value("parentID", "");
            it = parents.emplace(message_id, parent).first;
        }
        if (!it->second)
            continue;
        out.push_back({message_id, *it->second, part.id, part.from.value_or(""), part.hash, part.paths()});
    }
    return out;
}

std::optional<nlohmann::json> SessionEngine::snapshot_diffs(const records::SessionInfo &session,
                                                            const std::optional<std::string> &user_message_id)
{
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    auto records = patch_records(session_id);
    if (records.empty())
        return std::nullopt;
    const std::string revert_point = session.revert ? session.revert->messageID : "";
    // Each file from the tree before its first change to the tree after its last one.
    std::map<std::string, std::pair<std::string, std::string>> span;
    std::vector<std::string> order;
    for (const auto &record : records) {
        if (user_message_id && record.parent_id != *user_message_id)
            continue;
        if (!user_message_id && !revert_point.empty() && record.message_id >= revert_point)
            continue;
        for (const auto &file : record.files) {
            auto it = span.find(file);
            if (it == span.end()) {
                span[file] = {record.from, record.to};
                order.push_back(file);
            } else {
                it->second.second = record.to;
            }
        }
    }
    // The contents' ids, asked per tree in one call each, decide what changed; texts are read only
    // for the files that did, and only up to the bound.
    std::map<std::string, std::vector<std::string>> by_tree;
    for (const auto &file : order) {
        const auto &[from, to] = span[file];
        by_tree[from].push_back(file);
        by_tree[to].push_back(file);
    }
    std::map<std::pair<std::string, std::string>, std::optional<Snapshots::Blob>> blobs;  // (tree, file) -> blob
    for (auto &[tree, files] : by_tree) {
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        const auto found = m_snapshots->blobs(directory, tree, files);
        for (std::size_t i = 0; i < files.size(); ++i)
            blobs[{tree, files[i]}] = found[i];
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto &file : order) {
        const auto &[from, to] = span[file];
        const auto &before_blob = blobs[{from, file}];
        const auto &after_blob = blobs[{to, file}];
        if (!before_blob && !after_blob)
            continue;
        if (before_blob && after_blob && before_blob->id == after_blob->id)
            continue;
        const bool too_large =
            (before_blob && before_blob->size > max_diff_text) || (after_blob && after_blob->size > max_diff_text);
        std::string before_text, after_text;
        if (!too_large) {
            before_text = before_blob ? m_snapshots->content(directory, from, file).value_or("") : "";
            after_text = after_blob ? m_snapshots->content(directory, to, file).value_or("") : "";
            if (looks_binary(before_text) || looks_binary(after_text))
                before_text.clear(), after_text.clear();
        }
        const auto counts = text_diff::count(before_text, after_text);
        out.push_back({{"file", file},
                       {"before", before_text},
                       {"after", after_text},
                       {"additions", counts.additions},
                       {"deletions", counts.deletions},
                       {"status", !before_blob  ? "added"
                                  : !after_blob ? "deleted"
                                                : "modified"}});
    }
    return out;
}

std::optional<records::SessionInfo> SessionEngine::snapshot_revert(const records::SessionInfo &session,
                                                                   const std::string &message_id,
                                                                   const std::optional<std::string> &part_id)
{
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    auto records = patch_records(session_id);
    if (records.empty())
        return std::nullopt;
    auto info = session;
    // A second revert starts from the work tree as it was before the first.
    if (info.revert && info.revert->snapshot)
        snapshot_unrevert(info);
    const auto current = snapshot_track(directory);
    if (!current)
        return std::nullopt;
    auto reverted = [&](const PatchRecord &record) {
        if (record.message_id > message_id)
            return true;
        if (record.message_id < message_id)
            return false;
        return !part_id || record.part_id >= *part_id;
    };
    std::map<std::string, std::string> earliest;  // file -> tree before the first reverted change
    for (const auto &record : records)
        if (reverted(record))
            for (const auto &file : record.files)
                earliest.emplace(file, record.from);
    std::map<std::string, std::vector<std::string>> by_tree;
    for (const auto &[file, tree] : earliest)
        by_tree[tree].push_back(file);
    std::vector<std::string> unrestored;
    for (const auto &[tree, files] : by_tree)
        for (auto &file : m_snapshots->restore(directory, tree, files))
            unrestored.push_back(std::move(file));
    // Files the tools changed that no snapshot holds (ignored by git, inside a nested repository)
    // are put back from the tools' own change records.
    std::error_code ec;
    const auto root = fs::weakly_canonical(directory, ec);
    std::map<std::string, std::optional<std::string>> recorded;  // relative path -> text before
    std::map<std::string, std::string> absolute;
    for (const auto &change : m_database.changes(session_id)) {
        if (change.assistant_message_id < message_id)
            continue;
        const auto relative = paths::relative(root, change.path);
        if (earliest.count(relative) || recorded.count(relative))
            continue;
        recorded.emplace(relative, change.before);
        absolute.emplace(relative, change.path);
    }
    for (const auto &[relative, before] : recorded)
        if (!put_back(root, absolute[relative], before))
            unrestored.push_back(relative);
    records::SessionRevert revert;
    revert.messageID = message_id;
    revert.snapshot = *current;
    revert.partID = part_id;
    std::vector<std::string> files;
    for (const auto &[file, tree] : earliest)
        files.push_back(file);
    revert.files = files;
    if (!recorded.empty()) {
        nlohmann::json names = nlohmann::json::array();
        for (const auto &[relative, before] : recorded)
            names.push_back(relative);
        revert.recorded = names;
    }
    // What could not be put back is named, so the person knows which files still hold the changes.
    if (!unrestored.empty())
        revert.unrestored = unrestored;
    info.revert = std::move(revert);
    return info;
}

void SessionEngine::snapshot_unrevert(records::SessionInfo &session)
{
    if (!session.revert)
        return;
    const auto &revert = *session.revert;
    const std::string snapshot = revert.snapshot.value_or("");
    // Lists as stored; anything in them that is not a file name is passed over.
    const auto names = [](const nlohmann::json &list) {
        std::vector<std::string> out;
        if (list.is_array())
            for (const auto &file : list)
                if (file.is_string())
                    out.push_back(file);
        return out;
    };
    const auto files = names(revert.files);
    if (!snapshot.empty() && !files.empty())
        (void)m_snapshots->restore(session.directory, snapshot, files);
    // The files put back from the change records get their newest recorded text again.
    std::set<std::string> recorded;
    for (auto &file : names(revert.recorded))
        recorded.insert(std::move(file));
    if (!recorded.empty()) {
        std::error_code ec;
        const auto root = fs::weakly_canonical(session.directory, ec);
        const std::string &message_id = revert.messageID;
        std::map<std::string, FileChange> latest;
        for (const auto &change : m_database.changes(session.id))
            if (change.assistant_message_id >= message_id && recorded.count(paths::relative(root, change.path)))
                latest.insert_or_assign(paths::relative(root, change.path), change);
        for (const auto &[relative, change] : latest)
            (void)put_back(root, change.path, change.after);
    }
    session.revert.reset();
}

}  // namespace fernwick

namespace fernwick {

nlohmann::json SessionEngine::recount_changes(records::SessionInfo &session)
{
    auto diffs = snapshot_diffs(session, std::nullopt).value_or(nlohmann::json::array());
    records::SessionSummary summary;
    for (const auto &entry : diffs) {
        summary.additions += entry.value("additions", 0);
        summary.deletions += entry.value("deletions", 0);
    }
    summary.files = diffs.size();
    session.summary = summary;
    return diffs;
}

void SessionEngine::publish_session_diff(const records::SessionInfo &session, const nlohmann::json &diffs)
{
    m_bus.publish(session.directory, "session.diff", {{"sessionID", session.id}, {"diff", diffs}});
}

}  // namespace fernwick
