/*
 * Builds the engine's parts in the order they depend on one another, and stops them again. create
 * needs the folder and the database first, because the workspaces and the session engine are built
 * on them; a failure in either returns an error before any Services exists. The destructor calls
 * shutdown too, so after an explicit call it runs twice and each step must bear that.
 */
#include "engine/services.hpp"

#include "engine/paths.hpp"

namespace fernwick {

Result<std::unique_ptr<Services>> Services::create(ProviderRegistry::LocalService local_service,
                                                   const std::filesystem::path &data_dir)
{
    const auto folder = data_dir.empty() ? paths::state_dir() : data_dir;
    if (!paths::ensure_private_dir(folder))
        return ApiError{500, "StorageError", "Could not create " + folder.string()};
    auto database = Database::open(folder / "fernwick.db");
    if (!database)
        return database.error();
    std::unique_ptr<Services> services{new Services};
    services->database = std::move(*database);
    services->workspaces = std::make_unique<Workspaces>(*services->database, services->bus);
    services->providers = std::make_unique<ProviderRegistry>(services->config, std::move(local_service));
    services->sessions = std::make_unique<SessionEngine>(*services->database, services->bus, services->config,
                                                         *services->providers, *services->workspaces);
    services->sessions->set_snapshot_folder(folder / "snapshot");
    services->ptys = std::make_unique<PtyManager>(services->bus);
    services->mcp = std::make_unique<mcp::Manager>(services->config);
    // A plain pointer: Services keeps the ownership.
    services->sessions->set_mcp(services->mcp.get());
    // Turns that were running when the last server stopped (killed, crashed) end as interrupted.
    services->sessions->close_interrupted();
    services->mcp->start();
    return services;
}

Services::~Services()
{
    shutdown();
}

void Services::shutdown()
{
    // Background work is stopped first, so that its tasks no longer use the parts shut down below.
    // The null checks matter when an exception cuts create short and the destructor meets parts
    // not yet built.
    background.stop();
    if (sessions)
        sessions->shutdown();
    if (ptys)
        ptys->shutdown();
    if (workspaces)
        workspaces->stop_all();
    if (mcp)
        mcp->shutdown();
}

}  // namespace fernwick
