/*
 * Declares the functions that fill a Router with routes, plus the opener for pty WebSockets.
 * Services is only forward-declared, so code that touches its members must include
 * engine/services.hpp itself. The order of registration matters only where two routes match a
 * request with equally many literal segments, as the first added wins.
 */
#pragma once

#include "routes/router.hpp"
#include "server/server_context.hpp"

namespace fernwick {
struct Services;
}

namespace fernwick::routes {

// Each registers the operations of one resource.
void add_global_routes(Router &router, Services &services);
void add_config_routes(Router &router, Services &services);
void add_provider_routes(Router &router, Services &services);
void add_project_routes(Router &router, Services &services);
void add_session_routes(Router &router, Services &services);
void add_message_routes(Router &router, Services &services);
void add_request_routes(Router &router, Services &services);
void add_file_routes(Router &router, Services &services);
void add_pty_routes(Router &router, Services &services);
void add_worktree_routes(Router &router, Services &services);
void add_extra_routes(Router &router, Services &services);
void add_im_routes(Router &router, Services &services);

void add_all_routes(Router &router, Services &services);
server::WebSocketOpener pty_websocket_opener(Services &services);

}  // namespace fernwick::routes
