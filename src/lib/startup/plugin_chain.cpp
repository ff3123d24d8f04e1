#include "startup/plugin_chain.hpp"

#include "framework/plugins/dialog.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "framework/plugins/store.hpp"
#include "framework/plugins/window_state.hpp"

#if VELMOR_HAVE_PINCH_ZOOM
#include VELMOR_PINCH_ZOOM_HEADER
#endif

// TODO: a facility whose factory is not in the tree yet is left out of the chain (the build system
// sets VELMOR_HAVE_<NAME> for each factory it finds). Remove the switches once every facility is in.
#ifndef VELMOR_HAVE_SINGLE_INSTANCE
#define VELMOR_HAVE_SINGLE_INSTANCE 0
#endif

namespace velmor::startup {

namespace {

constexpr std::uint32_t window_state_flags = framework::window_state::Size | framework::window_state::Position |
                                             framework::window_state::Maximized | framework::window_state::Visible |
                                             framework::window_state::Fullscreen;

}  // namespace

void register_plugin_chain(framework::AppBuilder &builder, framework::single_instance::SecondLaunch second_launch,
                           framework::InvokeHandler invoke_handler, framework::SetupHook setup)
{
#if VELMOR_HAVE_SINGLE_INSTANCE
    builder.plugin(framework::single_instance::make_plugin(std::move(second_launch)));
#else
    (void)second_launch;
#endif
#if VELMOR_HAVE_DEEP_LINK
    builder.plugin(framework::plugins::deep_link());
#endif
#if VELMOR_HAVE_OS
    builder.plugin(framework::plugins::os());
#endif
#if VELMOR_HAVE_WINDOW_STATE
    builder.plugin(framework::window_state::make_plugin(window_state_flags));
#endif
#if VELMOR_HAVE_STORE
    builder.plugin(framework::store::make_plugin());
#endif
#if VELMOR_HAVE_DIALOG
    builder.plugin(framework::dialog::make_plugin());
#endif
#if VELMOR_HAVE_SHELL
    builder.plugin(framework::shell::make_plugin());
#endif
#if VELMOR_HAVE_PROCESS
    builder.plugin(framework::plugins::process());
#endif
#if VELMOR_HAVE_OPENER
    builder.plugin(framework::plugins::opener());
#endif
#if VELMOR_HAVE_FS
    builder.plugin(framework::plugins::fs());
#endif
#if VELMOR_HAVE_CLIPBOARD_MANAGER
    builder.plugin(framework::plugins::clipboard_manager());
#endif
#if VELMOR_HAVE_HTTP
    builder.plugin(framework::plugins::http());
#endif
#if VELMOR_HAVE_NOTIFICATION
    builder.plugin(framework::plugins::notification());
#endif
#if VELMOR_HAVE_PINCH_ZOOM
    builder.plugin(VELMOR_PINCH_ZOOM_FACTORY());
#endif
#if VELMOR_HAVE_DECORUM
    builder.plugin(framework::plugins::decorum());
#endif
    builder.invoke_handler(std::move(invoke_handler));
    builder.setup(std::move(setup));
#if VELMOR_HAVE_UPDATER
    builder.plugin(framework::plugins::updater());
#endif
}

}  // namespace velmor::startup
