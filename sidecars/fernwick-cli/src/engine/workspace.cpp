/*
 * Finds which project a folder belongs to, and keeps a file watcher and the last branch seen for
 * folders. project_for derives the id from the work tree path that git_root finds, stores new
 * projects in the database and announces them on the bus; answers get their sandboxes added as
 * they go out. m_mutex guards the watcher and branch maps, while project records live in the
 * database.
 */
#include "engine/workspace.hpp"

#include "engine/paths.hpp"
#include "engine/process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A stable identifier for a work tree path: 64-bit FNV-1a in hex.
std::string project_id_for(const std::string &worktree)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : worktree) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminating zero; the padding gives each id the same length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

Workspaces::Workspaces(Database &database, EventBus &bus) : m_database{database}, m_bus{bus} {}

Workspaces::~Workspaces()
{
    stop_all();
}

std::optional<std::string> Workspaces::git_root(const std::string &directory)
{
    // The nearest folder upwards (symbolic links resolved) with a `.git` entry: a repository folder,
    // or a file naming one (linked work trees, submodules). Read from the disk, so sessions opened
    // in many folders at once start no process each.
    std::error_code ec;
    auto folder = fs::canonical(directory, ec);
    if (ec || !fs::is_directory(folder, ec))
        return std::nullopt;
    while (true) {
        // An empty `.git` folder does not count: without HEAD inside, the search goes on upwards.
        const auto marker = folder / ".git";
        if (fs::is_directory(marker, ec) && fs::exists(marker / "HEAD", ec))
            return folder.string();
        if (fs::is_regular_file(marker, ec)) {
            std::ifstream in{marker};
            std::string first;
            if (std::getline(in, first) && first.rfind("gitdir:", 0) == 0)
                return folder.string();
        }
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            return std::nullopt;
        folder = folder.parent_path();
    }
}

nlohmann::json Workspaces::project_for(const std::string &directory)
{
    // A worktree this engine made belongs to the project it was made for.
    for (const auto &project : m_database.projects())
        for (const auto &sandbox : m_database.worktrees(project.value("id", "")))
            if (directory == sandbox || directory.rfind(sandbox + "/", 0) == 0)
                return with_sandboxes(project);

    // Looked up only after the sandboxes: a linked work tree has a `.git` file of its own and
    // would otherwise become a separate project. The added slash above keeps /w/a from claiming
    // /w/ab.
    const auto root = git_root(directory);
    const std::string worktree = root ? *root : directory;
    const auto id = project_id_for(worktree);
    auto stored = m_database.project(id);
    if (stored) {
        // A folder stored before it became a repository gets its mark here, under the same id as
        // long as the work tree path is the same. The mark is not taken away again.
        if (root && stored->value("vcs", "") != "git") {
            (*stored)["vcs"] = "git";
            // The record is refreshed when the store takes it; the answer holds either way.
            (void)m_database.put_project(*stored);
        }
        return with_sandboxes(*stored);
    }
    nlohmann::json project = {
        {"id", id},
        {"worktree", worktree},
        {"time", {{"created", now_ms()}, {"updated", now_ms()}}},
    };
    if (root)
        project["vcs"] = "git";
    // Kept apart from the record: the sandbox list is read afresh for each answer and not stored
    // with the project.
    auto full = with_sandboxes(project);
    // Announced only when kept; the folder's description is right either way.
    if (m_database.put_project(project))
        m_bus.publish("", "project.updated", full);
    return full;
}

std::optional<nlohmann::json> Workspaces::project(const std::string &id)
{
    auto stored = m_database.project(id);
    if (!stored)
        return std::nullopt;
    return with_sandboxes(*stored);
}

std::vector<nlohmann::json> Workspaces::projects()
{
    auto list = m_database.projects();
    for (auto &project : list)
        project = with_sandboxes(std::move(project));
    return list;
}

nlohmann::json Workspaces::with_sandboxes(nlohmann::json project)
{
    project["sandboxes"] = m_database.worktrees(project.value("id", ""));
    return project;
}

nlohmann::json Workspaces::path_info(const std::string &directory, bool as_project)
{
    // Without as_project no project is looked up, stored or announced, and the worktree falls back
    // to the folder itself.
    const auto project = as_project ? project_for(directory) : nlohmann::json::object();
    return {
        {"state", paths::state_dir().string()},
        {"config", paths::config_dir().string()},
        {"worktree", project.value("worktree", directory)},
        {"directory", directory},
        {"home", paths::home().string()},
    };
}

std::optional<std::string> Workspaces::branch(const std::string &directory)
{
    auto result = process::run({"git", "rev-parse", "--abbrev-ref", "HEAD"},
                               {.cwd = directory, .timeout = std::chrono::seconds(5)});
    // Git fails here outside a repository, and also in one with no commit yet.
    if (result.exit_code != 0)
        return std::nullopt;
    auto name = trim(result.out);
    if (name.empty())
        return std::nullopt;
    // The first name seen for a folder is only remembered: main, then main, then dev gives one
    // event, at dev. On a detached HEAD git prints HEAD, which counts as a name.
    bool changed = false;
    {
        std::lock_guard lock{m_mutex};
        auto &known = m_branches[directory];
        changed = !known.empty() && known != name;
        known = name;
    }
    if (changed)
        m_bus.publish(directory, "vcs.branch.updated", {{"branch", name}});
    return name;
}

void Workspaces::touch(const std::string &directory)
{
    std::lock_guard lock{m_mutex};
    if (m_watchers.count(directory))
        return;
    // The callback holds the bus and not this object, so the bus must outlive the watcher.
    auto &bus = m_bus;
    auto watcher =
        std::make_unique<FileWatcher>(directory, [&bus, directory](const std::string &path, const std::string &event) {
            bus.publish(directory, "file.watcher.updated", {{"file", path}, {"event", event}});
        });
    m_watchers.emplace(directory, std::move(watcher));
}

void Workspaces::forget(const std::string &directory)
{
    // Declared outside the block, so the watcher is destroyed after the mutex is released and
    // calls for other folders need not wait for it.
    std::unique_ptr<FileWatcher> watcher;
    {
        std::lock_guard lock{m_mutex};
        auto it = m_watchers.find(directory);
        if (it == m_watchers.end())
            return;
        watcher = std::move(it->second);
        m_watchers.erase(it);
    }
}

void Workspaces::stop_all()
{
    // Swapped out so that the watchers end without the mutex held; a second call finds an empty
    // map.
    std::map<std::string, std::unique_ptr<FileWatcher>> watchers;
    {
        std::lock_guard lock{m_mutex};
        watchers.swap(m_watchers);
    }
}

}  // namespace fernwick
