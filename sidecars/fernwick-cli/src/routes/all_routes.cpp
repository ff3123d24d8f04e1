#include "engine/services.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {

void add_all_routes(Router &router, Services &services)
{
    add_global_routes(router, services);
    add_config_routes(router, services);
}

server::WebSocketOpener pty_websocket_opener(Services &)
{
    return {};
}

} // namespace fernwick::routes
