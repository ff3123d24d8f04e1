#pragma once

#include "engine/config.hpp"
#include "engine/event_bus.hpp"

#include <memory>
#include <string>

namespace fernwick {

class Database;
class Workspaces;
class ProviderRegistry;
class SessionEngine;
class PtyManager;

// Everything the routes work with, built once per server.
struct Services {
    Services();
    ~Services();

    // Ends running turns and terminals so that blocked requests return.
    void shutdown();

    std::string version{FERNWICK_VERSION};
    std::string server_url; // this server's own base URL, set once listening
    ConfigStore config;
    EventBus bus;
    std::unique_ptr<Database> database;
    std::unique_ptr<Workspaces> workspaces;
    std::unique_ptr<ProviderRegistry> providers;
    std::unique_ptr<SessionEngine> sessions;
    std::unique_ptr<PtyManager> ptys;
};

} // namespace fernwick
