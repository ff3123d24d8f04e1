/*
 * Connects the shell's command names to the code that does the work and gives the framework a
 * handler for page calls. Each install function registers bodies on a CommandTable; a body takes
 * its decoded arguments, calls into the supervisor, cli, provider or speech key code, and turns
 * the result into JSON or an error. make_shell_command_table runs the install functions on a new
 * table, and make_invoke_handler wraps the finished table for the framework. The table has no lock
 * of its own, so registration has to be finished before the handler takes calls.
 */
#include "commands/shell_commands.hpp"

#include <iostream>

#include "commands/speech_key.hpp"
#include "cli/command_builder.hpp"
#include "cli/installer.hpp"
#include "framework/app.hpp"
#include "framework/plugins/store.hpp"
#include "framework/workers.hpp"
#include "im/im_commands.hpp"
#include "markdown/markdown_command.hpp"
#include "onboarding/onboarding_commands.hpp"
#include "provider/provider_writer.hpp"
#include "python/python_commands.hpp"
#include "supervisor/default_server_url.hpp"
#include "supervisor/supervisor_app.hpp"

namespace velmor::commands {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

// For commands that have nothing to return: success becomes a JSON null, and an error passes
// through with its code and message.
framework::Result<Json> null_or_error(const framework::Result<void> &result)
{
    if (!result)
        return result.error();
    return Json(nullptr);
}

// Only the message changes. The code is kept, so callers can still tell errors apart by it.
Error with_prefix(std::string_view prefix, const Error &error)
{
    return Error{error.code, std::string{prefix} + error.message};
}

cli::RunProgram app_runner()
{
    return [](const framework::shell::CommandSpec &spec, std::optional<std::chrono::milliseconds> limit) {
        return framework::shell::run(spec, limit);
    };
}

// These bodies dereference app, so the table has to be dispatched with a real App, unlike in tests
// that pass null with bodies of their own.
void install_supervisor_commands(CommandTable &table)
{
    table.set_sync("kill_sidecar", [](framework::App *app, const Arguments &) -> framework::Result<Json> {
        supervisor::kill_sidecar(*app);
        return Json(nullptr);
    });
    table.set_async("ensure_server_ready", [](framework::App *app, const Arguments &, Answer answer) {
        // The answer is handed on instead of being called here, so the supervisor decides when the
        // page gets its reply.
        supervisor::ensure_server_ready(*app, std::move(answer));
    });
    table.set_sync("get_default_server_url", [](framework::App *app, const Arguments &) -> framework::Result<Json> {
        auto url = supervisor::get_default_server_url(*app);
        if (!url)
            return url.error();
        // Two layers to unwrap: the outer result has been checked above, and the inner optional
        // may be empty, which the page sees as null.
        return *url ? Json(**url) : Json(nullptr);
    });
    table.set_async("set_default_server_url", [](framework::App *app, const Arguments &args, Answer answer) {
        // Answers before returning. Registering it as asynchronous still matters, as it moves the
        // work off the calling thread and onto the executor.
        answer(null_or_error(supervisor::set_default_server_url(*app, args.optional_text("url"))));
    });
    // The key is a setting of the shell's: the page uses it for the speech service, but never reads it
    // back for display, and it is never printed.
    table.set_sync("get_speech_service_key", [](framework::App *app, const Arguments &) -> framework::Result<Json> {
        auto store = framework::store::open(*app, std::string{supervisor::settings_store_name});
        return Json(speech_key::current(store.get()));
    });
    table.set_sync("has_speech_service_key", [](framework::App *app, const Arguments &) -> framework::Result<Json> {
        auto store = framework::store::open(*app, std::string{supervisor::settings_store_name});
        return Json(speech_key::has_own(store.get()));
    });
    table.set_sync("set_speech_service_key", [](framework::App *app, const Arguments &args) -> framework::Result<Json> {
        auto store = framework::store::open(*app, std::string{supervisor::settings_store_name});
        // Saving needs a real store, as the call below dereferences it. A null one is reported as
        // an error, so the page doesn't take the key for saved.
        if (!store)
            return Error{ErrorCode::Io, "Failed to open settings store: the store facility is not available"};
        return null_or_error(speech_key::store(*store, args.optional_text("key")));
    });
}

void install_cli_commands(CommandTable &table)
{
    table.set_sync("install_cli", [](framework::App *, const Arguments &) -> framework::Result<Json> {
        // The engine's path comes first because the installer works from it. If it can't be found,
        // that error is the answer and nothing is installed.
        auto engine = cli::get_sidecar_path();
        if (!engine)
            return engine.error();
        auto installed = cli::install_cli(*engine, app_runner());
        if (!installed)
            return installed.error();
        return Json(*installed);
    });
}

void install_provider_commands(CommandTable &table)
{
    table.set_sync("update_provider_auth", [](framework::App *, const Arguments &args) -> framework::Result<Json> {
        auto home = provider::home_folder();
        if (!home)
            return home.error();
        // The keys must match the definition letter for letter, as text() throws for one it
        // doesn't hold. The type needs no check here, because dispatch has already decoded the
        // arguments.
        return null_or_error(provider::update_provider_auth(*home, args.text("providerId"), args.text("apiKey")));
    });
    table.set_sync("setup_velmor_provider", [](framework::App *, const Arguments &args) -> framework::Result<Json> {
        auto home = provider::home_folder();
        // Only a failed home lookup gets the prefix: "environment variable not found" becomes "获取
        // HOME 失败: environment variable not found". Errors from the setup itself go out unchanged.
        if (!home)
            return with_prefix("获取 HOME 失败: ", home.error());
        auto done = provider::setup_velmor_provider(*home, args.text("apiKey"), args.text("baseUrl"));
        if (!done)
            return done.error();
        return Json(*done);
    });
    table.set_sync("clear_velmor_auth", [](framework::App *, const Arguments &) -> framework::Result<Json> {
        auto home = provider::home_folder();
        if (!home)
            return with_prefix("获取 HOME 失败: ", home.error());
        return null_or_error(provider::clear_velmor_auth(*home));
    });
    // The page may not write files; the memory switch reaches the engine through this one file only.
    table.set_sync("write_memory_state", [](framework::App *, const Arguments &args) -> framework::Result<Json> {
        auto home = provider::home_folder();
        if (!home)
            return with_prefix("保存记忆设置失败: ", home.error());
        return null_or_error(provider::write_memory_state(*home, args.boolean("enabled")));
    });
}

}  // namespace

// Starts from a table where each command is pending, and each call below replaces the bodies of
// its own group. A command that none of them registers keeps the pending answer. If two groups set
// the same name, the later one wins.
std::shared_ptr<CommandTable> make_shell_command_table()
{
    auto table = std::make_shared<CommandTable>();
    install_supervisor_commands(*table);
    install_cli_commands(*table);
    install_provider_commands(*table);
    im::install_im_commands(*table);
    markdown::install_markdown_commands(*table);
    onboarding::install_onboarding_commands(*table);
    // One PythonEnvironment is made here and passed as a shared pointer, so closures that keep a
    // copy keep it alive.
    python::install_python_commands(
        *table, std::make_shared<python::PythonEnvironment>(python::default_uv_settings(), python::DiscoveryOptions{}));
    return table;
}

// The handler holds its own share of the table, which therefore lives as long as the handler does.
// It returns what dispatch returns: false means the command is not in the table and was not
// answered.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table)
{
    return [table](framework::App &app, framework::Invocation &invocation, framework::Responder &responder) {
        return table->dispatch(
            &app, invocation.command, std::move(invocation.args),
            [responder](framework::Result<Json> result) { responder.answer(std::move(result)); },
            [](std::function<void()> task) { framework::workers::submit(std::move(task)); });
    };
}

}  // namespace velmor::commands
