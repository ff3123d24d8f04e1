#include "startup/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/command_builder.hpp"
#include "commands/shell_commands.hpp"
#include "framework/app.hpp"
#include "framework/plugins/store.hpp"
#include "setup/setup_hook.hpp"
#include "startup/engine_cleanup.hpp"
#include "startup/exit_signals.hpp"
#include "startup/panic_hook.hpp"
#include "startup/plugin_chain.hpp"
#include "supervisor/supervisor_app.hpp"
#include "velmor/context/context.hpp"

namespace velmor::startup {

namespace {

constexpr bool updater_enabled = true;

// Closing the window or quitting gives the page no pagehide: before either, the page's savers (the
// terminals' screens, the session view's scroll positions, pending store writes) get this event,
// whose listeners save at once and hand in what they still wait for. The event's name is the page's
// `saveNowEvent`. The page tells the shell that its save goes on when it begins, whenever work handed
// in settles, and between a saver's long steps.
constexpr const char *page_save_script = R"(
const pending = [];
const stillSaving = () => window.__FRAMEWORK__?.core.stillSaving?.();
stillSaving();
const waitUntil = (work) => {
  pending.push(work);
  Promise.resolve(work).then(stillSaving, stillSaving);
};
window.dispatchEvent(new CustomEvent("velmor:save-now", { detail: { waitUntil, stillSaving } }));
await Promise.allSettled(pending);
)";
// A hung or still loading page does not keep the window open longer than this, nor a page that has
// not told it is still saving for this long.
constexpr std::chrono::milliseconds page_save_bound{1000};
// A page still saving (a full terminal's screen serialised while its output came, on a loaded
// machine) is waited for, but not longer than this in all.
constexpr std::chrono::milliseconds page_save_longest{5000};
// How long a quit that cannot wait still waits for the store writes the shell has taken.
constexpr std::chrono::milliseconds store_save_bound{500};

// The application context is large to build, so it gets a thread with a roomy stack of its own.
framework::Context build_context_on_big_stack()
{
    framework::Context context;
    run_on_big_stack("the generated application context", [&] { context = velmor::context::build_context(); });
    return context;
}

// Asked again to quit while the exit is held up: the person means it. The engine goes first; what
// the page has already handed to the stores is written, as a normal exit does, within a short bound.
[[noreturn]] void quit_at_once(framework::App &app, int number)
{
    std::cerr << "Asked again to quit: stopping the engine and quitting now\n" << std::flush;
    supervisor::kill_sidecar(app);
    if (!framework::store::save_unsaved(store_save_bound))
        std::cerr << "Quitting before the stores were written\n" << std::flush;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(128 + number);
}

void on_second_launch(framework::App &app, std::vector<std::string>, std::string)
{
    auto *window = app.window("main");
    if (!window)
        return;
    window->set_focus();
    window->unminimize();
}

void on_run_event(framework::App &app, framework::RunEvent event)
{
    if (event != framework::RunEvent::Exit)
        return;
    std::cout << "Received Exit\n" << std::flush;
    supervisor::kill_sidecar(app);
    if (app.relaunch_requested())
        framework::relaunch_now();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void stop_engines_of_earlier_runs(framework::App &app)
{
    auto engine = cli::get_sidecar_path();
    if (!engine)
        return;
    stop_leftover_engines(*engine, (app.paths().data_dir / "").string());
}

}  // namespace

void run(int argc, char **argv)
{
    auto commands = commands::make_shell_command_table();

    framework::AppBuilder builder;
    register_plugin_chain(builder, on_second_launch, commands::make_invoke_handler(commands),
                          setup::make_setup_hook(updater_enabled));
    builder.page_save({page_save_script, page_save_bound, page_save_longest});

    auto built = builder.build(build_context_on_big_stack(), argc, argv);
    if (!built)
        panic("error while running velmor application: " + built.error().message);
    auto app = std::move(*built);

    // After the single-instance check: a second launch has already handed over and ended, so it
    // never stops the engine of the instance that goes on.
    stop_engines_of_earlier_runs(*app);

    framework::App *running = app.get();
    route_exit_signals([running] { running->exit(0); }, [running](int number) { quit_at_once(*running, number); });

    int code = framework::run(std::move(app), on_run_event);
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace velmor::startup
