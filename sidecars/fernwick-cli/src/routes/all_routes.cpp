/*
 * Registers every route group on one router by calling each group's function in turn. All groups
 * share the same services object, which handlers keep by reference, so it must outlive the router.
 */
#include "engine/services.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {

void add_all_routes(Router &router, Services &services)
{
    add_global_routes(router, services);
    add_config_routes(router, services);
    add_provider_routes(router, services);
    add_project_routes(router, services);
    add_session_routes(router, services);
    add_message_routes(router, services);
    add_request_routes(router, services);
    add_file_routes(router, services);
    add_pty_routes(router, services);
    add_worktree_routes(router, services);
    add_extra_routes(router, services);
    add_im_routes(router, services);
}

}  // namespace fernwick::routes
