/*
 * Hands the builder its plugins one by one in a fixed sequence, with the invoke handler and the
 * set-up hook placed just before the last one. The three callables arrive by value and are moved
 * on, so each can be used only once here. run() calls this before it builds the app.
 */
#include "startup/plugin_chain.hpp"

#include "framework/plugins/dialog.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "framework/plugins/store.hpp"
#include "framework/plugins/window_state.hpp"

#include "window_customizer/pinch_zoom_disable_plugin.hpp"


namespace velmor::startup {

namespace {

constexpr std::uint32_t window_state_flags = framework::window_state::Size | framework::window_state::Position |
                                             framework::window_state::Maximized | framework::window_state::Visible |
                                             framework::window_state::Fullscreen;

}  // namespace

void register_plugin_chain(framework::AppBuilder &builder, framework::single_instance::SecondLaunch second_launch,
                           framework::InvokeHandler invoke_handler, framework::SetupHook setup)
{
    // The single-instance plugin goes first; run() counts on a second launch having ended by the
    // time build() returns, because it stops leftover engines right after.
    builder.plugin(framework::single_instance::make_plugin(std::move(second_launch)));
    builder.plugin(framework::plugins::deep_link());
    builder.plugin(framework::plugins::os());
    builder.plugin(framework::window_state::make_plugin(window_state_flags));
    builder.plugin(framework::store::make_plugin());
    builder.plugin(framework::dialog::make_plugin());
    builder.plugin(framework::shell::make_plugin());
    builder.plugin(framework::plugins::process());
    builder.plugin(framework::plugins::opener());
    builder.plugin(framework::plugins::fs());
    builder.plugin(framework::plugins::clipboard_manager());
    builder.plugin(framework::plugins::http());
    builder.plugin(framework::plugins::notification());
    // This plugin comes from the program itself, not the framework, and its ownership passes to
    // the builder.
    builder.plugin(std::make_unique<velmor::PinchZoomDisablePlugin>());
    builder.plugin(framework::plugins::decorum());
    builder.invoke_handler(std::move(invoke_handler));
    builder.setup(std::move(setup));
    builder.plugin(framework::plugins::updater());
}

}  // namespace velmor::startup
