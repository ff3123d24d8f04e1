/*
 * Connects the Python commands to one shared PythonEnvironment and turns its results into JSON
 * answers. Commands that may run uv or an interpreter are registered as asynchronous, while the
 * plain path lookup is synchronous. Set-up and cancel also send progress events through the
 * application, apart from their single answer.
 */
#include "python/python_commands.hpp"

#include "framework/app.hpp"
#include "python/messages.hpp"
#include "python/paths.hpp"

namespace velmor::python {

using framework::Json;

namespace {

// Without an application the events are dropped and the command still runs. The function keeps the
// bare pointer, so the application must outlive the set-up that uses it.
EmitProgress emitter(framework::App *app)
{
    return [app](const SetupProgress &progress) {
        if (app)
            app->emit(progress_event, framework::keep_key_order(to_json(progress)));
    };
}

// Only a real error becomes a failed answer; a status with installed false goes out as a normal
// one.
framework::Result<Json> status_json(const framework::Result<PythonStatus> &status)
{
    if (!status)
        return status.error();
    return framework::keep_key_order(to_json(*status));
}

}  // namespace

void install_python_commands(commands::CommandTable &table, std::shared_ptr<PythonEnvironment> environment)
{
    // Each asynchronous command holds its own shared pointer, which keeps the environment alive as
    // long as the command is registered.
    table.set_async("check_python_status", [environment](framework::App *, const commands::Arguments &,
                                                         commands::Answer answer) {
        answer(status_json(environment->check_status()));
    });
    table.set_async("setup_python_env", [environment](framework::App *app, const commands::Arguments &,
                                                      commands::Answer answer) {
        // Answers once, when the set-up has ended; until then the page learns of it through the
        // events.
        answer(status_json(environment->setup(emitter(app))));
    });
    table.set_async("install_python_packages", [environment](framework::App *, const commands::Arguments &args,
                                                             commands::Answer answer) {
        auto installed = environment->install_packages(args.text_list("packages"));
        // Returns with the answer so that the line below cannot answer a second time.
        if (!installed)
            return answer(installed.error());
        answer(Json(*installed));
    });
    // Needs no environment object: it looks for the file and does not run it.
    table.set_sync("get_python_path", [](framework::App *, const commands::Arguments &) -> framework::Result<Json> {
        auto binary = python_binary_path();
        if (!binary)
            return binary.error();
        std::error_code error;
        if (!std::filesystem::exists(*binary, error))
            return framework::Error{framework::ErrorCode::NotFound, std::string{messages::env_not_set_up}};
        return Json(path_text(*binary));
    });
    // Has to run while setup_python_env still occupies its own worker, and blocks until that
    // set-up ends or the wait limit passes.
    table.set_async("cancel_python_setup", [environment](framework::App *app, const commands::Arguments &,
                                                         commands::Answer answer) {
        auto cancelled = environment->cancel(emitter(app));
        if (!cancelled)
            return answer(cancelled.error());
        answer(Json(nullptr));
    });
}

}  // namespace velmor::python
