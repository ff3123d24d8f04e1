/*
 * Starts GTK and WebKit, owns the windows and runs the main loop. create_backend_app builds the
 * app and calls start, which has to succeed before a window is created, because the views are
 * built on the web context made there. A window that GTK destroys stays in the list, skipped by
 * lookups, until a posted task erases it; the last one to go ends the app.
 */
#include "gtk/gtk_app.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "backend.hpp"
#include "framework/main_thread.hpp"
#include "gtk/gtk_menu.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/painting.hpp"
#include "gtk/webkit_automation.hpp"
#include "gtk/webkit_navigation.hpp"
#include "gtk/webkit_scheme.hpp"

namespace framework::gtk {
namespace {

bool automation_requested()
{
    const char *value = std::getenv("VELMOR_WEBDRIVER");
    return value && std::string_view{value} == "1";
}

}  // namespace

GtkApp::GtkApp(Context context, detail::BuildParts parts) : AppBase(std::move(context), std::move(parts))
{
    add_core_plugin(make_menu_plugin(*this));
}

// The windows go first: their views were created on the web context that is released next.
GtkApp::~GtkApp()
{
    m_windows.clear();
    if (m_web_context)
        g_object_unref(m_web_context);
}

Result<void> GtkApp::start(int argc, char **argv)
{
    choose_painting();
    if (!gtk_init_check(argc > 0 ? &argc : nullptr, argc > 0 ? &argv : nullptr))
        return Error{ErrorCode::Unavailable, "cannot open the display"};

    std::error_code error;
    // With an error code passed in, a directory that cannot be made does not throw, and the start
    // goes on.
    std::filesystem::create_directories(paths().data_dir, error);
    auto data = (paths().data_dir / "webview").string();
    auto cache = (paths().cache_dir / "webview").string();
    WebKitWebsiteDataManager *data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context holds its own reference to the data manager from here on.
    g_object_unref(data_manager);
    // The pages are the app's own, served from memory, and do not navigate back and forth: WebKit's
    // browser-sized memory caches and back-forward page cache only hold memory here.
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    refuse_downloads(m_web_context);
    register_app_scheme(m_web_context, context().assets.get(), context().config.security.csp.value_or(""),
                        context().config.security.frame_hosts);
    // The web process extension that hands answers with bytes to the page; without it, bytes
    // cross the script-message bridge as base64 text.
    auto extensions = (paths().executable_dir / ".." / "lib" / "velmor" / "web-extensions").lexically_normal();
    // With the executable in /opt/app/bin the path is /opt/app/lib/velmor/web-extensions.
    if (std::filesystem::is_directory(extensions, error))
        webkit_web_context_set_web_extensions_directory(m_web_context, extensions.c_str());

    // Settled before any window exists, since a view takes this flag only when it is constructed.
    m_automation = automation_requested();
    if (m_automation)
        enable_automation(*this);
    return {};
}

GtkAppWindow *GtkApp::find(std::string_view label) const
{
    // A destroyed window may still be listed here; skipping it lets its label be used again at
    // once.
    for (const auto &window : m_windows) {
        if (window->label() == label && !window->is_destroyed())
            return window.get();
    }
    return nullptr;
}

Window *GtkApp::window(std::string_view label)
{
    return find(label);
}

std::vector<Window *> GtkApp::windows()
{
    std::vector<Window *> list;
    for (const auto &window : m_windows) {
        if (!window->is_destroyed())
            list.push_back(window.get());
    }
    return list;
}

Result<Window *> GtkApp::create_window(const WindowConfig &record, const WindowBuildOptions &options)
{
    if (find(record.label))
        return Error{ErrorCode::InvalidArgument, "a window labelled " + record.label + " already exists"};
    auto window = GtkAppWindow::create(*this, record, options);
    if (!window)
        return std::move(window).error();
    GtkAppWindow *created = window->get();
    // The window is listed before the notice goes out, so a lookup by label made during it already
    // finds the window. The raw pointer stays valid, as moving a unique_ptr does not move the
    // object.
    m_windows.push_back(std::move(*window));
    notify_window_created(*created);
    if (record.visible)
        created->show();
    return static_cast<Window *>(created);
}

std::optional<Monitor> GtkApp::primary_monitor() const
{
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    // A display need not have a primary monitor; the first one then stands in.
    GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::optional<Monitor>(describe_monitor(monitor)) : std::nullopt;
}

// Runs inside the window's own destroy handler, so deleting the object is left to a later turn of
// the loop.
void GtkApp::window_destroyed(GtkAppWindow *window)
{
    main_thread::post([this, window] {
        std::erase_if(m_windows, [window](const auto &entry) { return entry.get() == window; });
        if (m_windows.empty())
            exit(0);
    });
}

void GtkApp::run_event_loop(std::function<void()> ready)
{
    // Queued before the loop starts, so it runs as one of the loop's tasks.
    main_thread::post(std::move(ready));
    m_loop_running = true;
    if (!m_quit_requested)
        gtk_main();
    m_loop_running = false;
}

// The flag covers a quit asked for before gtk_main was entered: run_event_loop then skips the
// loop.
void GtkApp::quit_event_loop()
{
    m_quit_requested = true;
    if (m_loop_running && gtk_main_level() > 0)
        gtk_main_quit();
}

// destroy_native disconnects the handlers first, so no window_destroyed call follows and the list
// keeps its entries.
void GtkApp::close_all_windows()
{
    for (auto &window : m_windows)
        window->destroy_native();
}

}  // namespace framework::gtk

namespace framework::detail {

Result<std::unique_ptr<AppBase>> create_backend_app(Context context, BuildParts parts, int argc, char **argv)
{
    auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(parts));
    if (auto started = app->start(argc, argv); !started)
        return std::move(started).error();
    return std::unique_ptr<AppBase>(std::move(app));
}

}  // namespace framework::detail
