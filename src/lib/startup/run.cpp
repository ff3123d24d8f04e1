#include "startup/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

#include "cli/command_builder.hpp"
#include "commands/shell_commands.hpp"
#include "framework/app.hpp"
#include "setup/setup_hook.hpp"
#include "startup/engine_cleanup.hpp"
#include "startup/exit_signals.hpp"
#include "startup/panic_hook.hpp"
#include "startup/plugin_chain.hpp"
#include "supervisor/supervisor_app.hpp"
#include "velmor/context/context.hpp"

namespace velmor::startup {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
constexpr bool updater_enabled = true;

struct ContextJob {
    framework::Context context;
    bool failed{false};
};

void *build_context_thread(void *raw)
{
    auto *job = static_cast<ContextJob *>(raw);
    try {
        job->context = velmor::context::build_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// The application context is large to build, so it gets a thread with a roomy stack of its own.
framework::Context build_context_on_big_stack()
{
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_thread_stack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, build_context_thread, &job) != 0)
        panic("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "velmor-context");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::cerr << "the generated application context panicked during its creation\n" << std::flush;
        std::_Exit(101);
    }
    return std::move(job.context);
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

    auto built = builder.build(build_context_on_big_stack(), argc, argv);
    if (!built)
        panic("error while running velmor application: " + built.error().message);
    auto app = std::move(*built);

    // After the single-instance check: a second launch has already handed over and ended, so it
    // never stops the engine of the instance that goes on.
    stop_engines_of_earlier_runs(*app);

    framework::App *running = app.get();
    route_exit_signals([running] { running->exit(0); });

    int code = framework::run(std::move(app), on_run_event);
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace velmor::startup
