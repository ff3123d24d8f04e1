/*
 * Binds each chat-app bot command name to one call on a Bridge. A shared helper wraps the small
 * lambdas, so that running a command builds a new bridge from the app pointer, calls one bridge
 * method and passes its result to the answer callback. The shorter overload supplies a bridge
 * maker that finds the server through the app's state.
 */
#include "im/im_commands.hpp"

#include "framework/app.hpp"
#include "supervisor/server_state.hpp"

namespace velmor::im {

using commands::Answer;
using commands::Arguments;

void install_im_commands(commands::CommandTable &table, std::function<Bridge(framework::App *)> make_bridge)
{
    // The inner lambda owns copies of make_bridge and call, so it stays valid after this function
    // returns; the table is held by reference only in the outer one, which is used solely here.
    auto on = [&table, make_bridge](std::string_view name, auto call) {
        table.set_async(name, [make_bridge, call](framework::App *app, const Arguments &args, Answer answer) {
            answer(call(make_bridge(app), args));
        });
    };
    on("get_im_status", [](const Bridge &bridge, const Arguments &) { return bridge.get_status(); });
    on("get_im_config", [](const Bridge &bridge, const Arguments &) { return bridge.get_config(); });
    on("set_im_config", [](const Bridge &bridge, const Arguments &args) { return bridge.set_config(args.text("config")); });
    on("start_im_gateway",
       [](const Bridge &bridge, const Arguments &args) { return bridge.start_gateway(args.text("platform")); });
    on("stop_im_gateway",
       [](const Bridge &bridge, const Arguments &args) { return bridge.stop_gateway(args.text("platform")); });
    on("stop_all_im_gateways", [](const Bridge &bridge, const Arguments &) { return bridge.stop_all_gateways(); });
    on("unbind_im_gateway",
       [](const Bridge &bridge, const Arguments &args) { return bridge.unbind_gateway(args.text("platform")); });
    on("test_im_gateway",
       [](const Bridge &bridge, const Arguments &args) { return bridge.test_gateway(args.text("platform")); });
    on("get_weixin_login_status",
       [](const Bridge &bridge, const Arguments &) { return bridge.get_weixin_login_status(); });
}

void install_im_commands(commands::CommandTable &table)
{
    install_im_commands(table, [](framework::App *app) {
        return Bridge([app]() -> supervisor::ServerReadyResult {
            // Looked up when the bridge asks for the server, not when it is built. A null app and
            // an app without the state give the same text, so the wait below always has a state.
            auto state = app ? app->state<supervisor::ServerState>() : nullptr;
            if (!state)
                return std::string{supervisor::server_status_missing_text};
            return state->ready()->wait();
        });
    });
}

}  // namespace velmor::im
