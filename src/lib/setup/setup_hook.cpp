/*
 * Builds the main window when the framework calls the hook and starts the work that goes with it.
 * make_setup_hook wraps run_setup, which copies the configured window entry, gathers the page
 * scripts, starts the engine connection and then creates the window. The script and size functions
 * take all their input as arguments, while the environment is read in run_setup and home_variable,
 * so they can be tested without an app. The CLI sync and the link registration run on other
 * threads and only log their failures, whereas a missing window entry or a failed window creation
 * goes to startup::panic.
 */
#include "setup/setup_hook.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

#include "framework/plugins/deep_link.hpp"
#include "framework/workers.hpp"

#include "cli/command_builder.hpp"
#include "cli/installer.hpp"
#include "files/utf8.hpp"
#include "setup/agent_config.hpp"
#include "setup/window_state_saver.hpp"
#include "startup/panic_hook.hpp"
#include "supervisor/supervisor_app.hpp"

namespace velmor::setup {

namespace {

constexpr std::string_view app_version_fallback = "0.1.22";

double rounded_points(double value)
{
    double rounded = std::round(value);  // halves away from zero
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return std::clamp(rounded, low, high);
}

// A HOME that is not valid UTF-8 is treated like an unset one, which makes
// ensure_enabled_providers do nothing.
std::optional<std::string> home_variable()
{
    const char *home = std::getenv("HOME");
    if (!home || !files::is_valid_utf8(home))
        return std::nullopt;
    return std::string{home};
}

void start_cli_sync(framework::App &app)
{
    // Taken on the calling thread and copied into the lambda, so the detached thread never touches
    // `app`.
    std::string version = app.context().package.version_text.empty() ? std::string{app_version_fallback}
                                                                      : app.context().package.version_text;
    std::thread([version] {
        auto engine = cli::get_sidecar_path();
        framework::Result<void> synced = framework::Result<void>{};
        if (!engine)
            synced = engine.error();
        else
            synced = cli::sync_cli(
                *engine, version,
                [](const framework::shell::CommandSpec &spec, std::optional<std::chrono::milliseconds> limit) {
                    return framework::shell::run(spec, limit);
                },
                std::cout);
        if (!synced)
            std::cerr << "Failed to sync CLI: " << synced.error().message << "\n" << std::flush;
    }).detach();
}

// Makes this executable the handler of "velmor://" links for the user, so links from a browser
// reach the app. Runs off the main thread because it may start xdg-mime.
void register_link_handler(framework::App &app)
{
    // The worker gets its own copy of the configuration and so needs no access to `app` later.
    framework::AppConfig config = app.context().config;
    framework::workers::submit([config = std::move(config)] {
        auto installed = framework::deep_link::install_desktop_entry(config);
        if (!installed)
            std::cerr << "⚠️ Could not register the velmor:// link handler: " << installed.error().message << "\n"
                      << std::flush;
    });
}

void run_setup(framework::App &app, bool updater_enabled)
{
    supervisor::manage_log_state(app);
    auto size = main_window_size(app.primary_monitor());

    const auto &windows = app.context().config.windows;
    auto entry = std::find_if(windows.begin(), windows.end(), [](const auto &w) { return w.label == "main"; });
    if (entry == windows.end())
        startup::panic("main window config missing");

    // A copy, because the style changes below are for this window only and the shared
    // configuration is const here.
    framework::WindowConfig record = *entry;
    record.title_bar_style = framework::TitleBarStyle::Overlay;
    record.hidden_title = true;
    framework::WindowBuildOptions options;
    options.size = size;
    options.initialization_scripts.push_back(initialization_script(updater_enabled));
    // The null check has to come first: building a string_view from a null pointer is undefined
    // behaviour.
    if (const char *services = std::getenv("VELMOR_ONLINE_SERVICES_URL"))
        if (auto script = online_services_script(services); !script.empty())
            options.initialization_scripts.push_back(std::move(script));
    if (auto script = e2e_signed_in_script(std::getenv("VELMOR_WEBDRIVER"), std::getenv("VELMOR_E2E_SIGNED_IN"));
        !script.empty())
        options.initialization_scripts.push_back(std::move(script));
    // The engine starts before the window is built: the page waits for it before it can show the
    // home page, and its start (a login shell, then the engine itself) overlaps the window's.
    ensure_enabled_providers(home_variable(), std::cout, std::cerr);
    supervisor::start_server_connection(app);

    auto window = app.create_window(record, options);
    if (!window)
        startup::panic("Failed to create window: " + window.error().message);

    wire_window_state_saver(app, **window);
    start_cli_sync(app);
    register_link_handler(app);
}

}  // namespace

std::string initialization_script(bool updater_enabled)
{
    const std::string statement_indent(22, ' ');
    return "\n" + statement_indent + "window.__VELMOR__ ?" "?= {};\n" + statement_indent +
           "window.__VELMOR__.updaterEnabled = " + (updater_enabled ? "true" : "false") + ";\n" +
           std::string(20, ' ');
}

std::string online_services_script(std::string_view address)
{
    while (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    const bool web = address.starts_with("http://") || address.starts_with("https://");
    // The address is pasted into a quoted JavaScript string, so characters that could end or
    // escape that string are refused, along with spaces, control characters and everything outside
    // ASCII.
    const bool plain = std::ranges::all_of(address, [](unsigned char c) {
        return c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '\'';
    });
    if (!web || !plain || address.find('/', address.find("//") + 2) != std::string_view::npos)
        return {};
    return "window.__VELMOR__ ?" "?= {};\nwindow.__VELMOR__.onlineServicesUrl = \"" + std::string{address} + "\";\n";
}

std::string e2e_signed_in_script(const char *webdriver, const char *signed_in)
{
    // Only the exact text "1" turns a switch on; null, "0" and "true" all count as off.
    const auto on = [](const char *value) { return value != nullptr && std::string_view{value} == "1"; };
    if (!on(webdriver) || !on(signed_in))
        return {};
    return "window.__VELMOR__ ?" "?= {};\nwindow.__VELMOR__.e2eSignedIn = true;\n";
}

// The monitor size is used as logical points already, so the scale factor plays no part. A width
// or height of zero or less counts as unknown and gives the fallback.
framework::LogicalSize main_window_size(const std::optional<framework::Monitor> &monitor)
{
    if (!monitor || monitor->size.width <= 0 || monitor->size.height <= 0)
        return {1920, 1080};
    return {rounded_points(monitor->size.width), rounded_points(monitor->size.height)};
}

framework::SetupHook make_setup_hook(bool updater_enabled)
{
    // The flag is captured by value because the hook runs after this function has returned.
    return [updater_enabled](framework::App &app) { run_setup(app, updater_enabled); };
}

}  // namespace velmor::setup
