#pragma once

#include "engine/background_tasks.hpp"
#include "engine/config.hpp"
#include "engine/event_bus.hpp"
#include "engine/mcp.hpp"
#include "engine/providers.hpp"
#include "engine/pty_manager.hpp"
#include "engine/sessions.hpp"
#include "engine/workspace.hpp"
#include "store/database.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace fernwick {

// Everything the routes work with, built once per server.
struct Services {
    // Opens the session database under `data_dir` (the engine's data folder when empty).
    static Result<std::unique_ptr<Services>> create(ProviderRegistry::LocalService local_service,
                                                    const std::filesystem::path &data_dir = {});
    ~Services();

    // Ends running turns and terminals so that blocked requests return.
    void shutdown();

    std::string version{FERNWICK_VERSION};
    std::string server_url;  // this server's own base URL, set once listening
    ConfigStore config;
    EventBus bus;
    // Work started by a request that goes on after its answer; stopped and joined at shutdown.
    BackgroundTasks background;
    std::unique_ptr<Database> database;
    std::unique_ptr<Workspaces> workspaces;
    std::unique_ptr<ProviderRegistry> providers;
    std::unique_ptr<SessionEngine> sessions;
    std::unique_ptr<PtyManager> ptys;
    std::unique_ptr<mcp::Manager> mcp;
    nlohmann::json im_config = nlohmann::json::object();
    std::mutex im_mutex;

private:
    Services() = default;
};

}  // namespace fernwick
