#pragma once

#include "engine/event_bus.hpp"
#include "engine/file_watcher.hpp"
#include "store/database.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fernwick {

// Project folders: which project a folder belongs to, its paths and branch, and a file watcher per
// folder that some request has named.
class Workspaces {
public:
    Workspaces(Database &database, EventBus &bus);
    ~Workspaces();

    // The project of a folder (made and stored on first sight); the root of a git repository, or
    // the folder itself.
    nlohmann::json project_for(const std::string &directory);
    std::optional<nlohmann::json> project(const std::string &id);
    std::vector<nlohmann::json> projects();
    nlohmann::json with_sandboxes(nlohmann::json project);
    // Without `as_project` the folder is described without being recorded as a project.
    nlohmann::json path_info(const std::string &directory, bool as_project = true);
    std::optional<std::string> branch(const std::string &directory);
    // The top of the git work tree holding the folder.
    std::optional<std::string> git_root(const std::string &directory);

    // Starts the folder's watcher once.
    void touch(const std::string &directory);
    void forget(const std::string &directory);
    void stop_all();

private:
    Database &m_database;
    EventBus &m_bus;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<FileWatcher>> m_watchers;
    std::map<std::string, std::string> m_branches;
};

}  // namespace fernwick
