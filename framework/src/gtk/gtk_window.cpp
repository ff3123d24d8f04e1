/*
 * Wraps one GTK top-level window with a WebKit view and keeps the two in step with the app. create
 * builds the widgets, then the view, then connects the signals, and loads the page last. GTK
 * signals become notices to native observers and events to the page, while scripts for the page
 * wait in a queue until it has loaded. The native window ends either through destroy_native, which
 * is silent, or through GTK's destroy signal, which also tells the app. After both, m_window and
 * m_view are null, so methods that use them check first and do nothing or answer a fallback.
 */
#include "gtk/gtk_window.hpp"

#include <iostream>
#include <random>

#include "framework/context.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/painting.hpp"
#include "gtk/webkit_bridge.hpp"
#include "gtk/webkit_navigation.hpp"
#include "page_hold.hpp"

namespace framework::gtk {
namespace {

// Scripts for a page that has not loaded yet wait; a page that never loads must not make us
// keep them without bound.
constexpr std::size_t max_queued_scripts = 4096;

// Gives 32 hexadecimal digits, 16 possible values each, so 128 bits drawn from the system's random
// source. Each window gets its own key.
std::string random_key()
{
    std::random_device source;
    std::string key;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        key.push_back(digits[source() % 16]);
    return key;
}

// A full address stays as it is. Anything else is put under the app's origin with exactly one
// slash added if it lacks one: "index.html" and "/index.html" give the same address, and an empty
// url gives the root "/".
std::string page_address(const std::string &url)
{
    if (url.find("://") != std::string::npos)
        return url;
    return std::string{app_origin} + (url.starts_with("/") ? url : "/" + url);
}

// Expects four bytes per pixel without row padding: a 16 by 16 icon must have 1024 bytes, in rows
// of 64. An empty icon or any other length gives null. The size is widened before it is
// multiplied, so large dimensions do not wrap. The caller owns the pixbuf returned.
GdkPixbuf *icon_pixbuf(const Icon &icon)
{
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to that copy, so it
    // does not depend on the icon's memory.
    GBytes *bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// The script runs before the page's own scripts and in the top frame only, so embedded frames do
// not get what it defines. The two null lists leave it unrestricted by address.
void add_user_script(WebKitUserContentManager *content, const std::string &source)
{
    WebKitUserScript *script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// WebKit's built-in PDF viewer reads its scripts and its style sheet on worker threads and runs the
// scripts without waiting for the sheet. A script that arrives first finds the viewer's container not
// yet absolutely positioned; the viewer then refuses to start and stays an empty grey page. This
// sheet, there from the viewer's first style pass, places the container as the viewer's own sheet
// does; at the user level, the viewer's own rules win once they arrive.
void add_pdf_viewer_style(WebKitUserContentManager *content)
{
    const char *viewer_pages[] = {"webkit-pdfjs-viewer://pdfjs/web/viewer.html*", nullptr};
    WebKitUserStyleSheet *sheet =
        webkit_user_style_sheet_new("#viewerContainer { position: absolute; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, viewer_pages, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

}  // namespace

// Position and size are in GDK's application pixels, with the scale factor given beside them. A
// monitor may report no model, which becomes an empty name.
Monitor describe_monitor(GdkMonitor *monitor)
{
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char *model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "",
                   {static_cast<double>(area.x), static_cast<double>(area.y)},
                   {static_cast<double>(area.width), static_cast<double>(area.height)},
                   static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

// Makes no native window yet: m_window and m_view are filled by create, through which windows are
// made.
GtkAppWindow::GtkAppWindow(GtkApp &app, const WindowConfig &record)
    : m_app(app), m_label(record.label), m_record(record), m_bridge_key(random_key())
{
}

// The order matters: the view is packed into the box from build_widgets, the signals need both
// widgets, and the load comes last so that on_load_changed sees it from its start. The window is
// not shown here; the app does that if the record asks for it.
Result<std::unique_ptr<GtkAppWindow>> GtkAppWindow::create(GtkApp &app, const WindowConfig &record,
                                                           const WindowBuildOptions &options)
{
    if (record.label.empty())
        return Error{ErrorCode::InvalidArgument, "a window needs a label"};
    auto window = std::make_unique<GtkAppWindow>(app, record);
    window->build_widgets(options);
    window->build_view(options);
    window->connect_signals();
    webkit_web_view_load_uri(window->m_view, page_address(record.url).c_str());
    return window;
}

// The alive flag is cleared first, so that callbacks still holding a weak pointer to it leave this
// object alone. If GTK already destroyed the window, destroy_native finds null and returns. The
// accelerator reference is the one taken in set_menu_bar.
GtkAppWindow::~GtkAppWindow()
{
    *m_alive = false;
    destroy_native();
    if (m_accelerators)
        g_object_unref(m_accelerators);
}

void GtkAppWindow::build_widgets(const WindowBuildOptions &options)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_record.title.c_str());

    // A size in the options replaces the one in the record.
    auto size = options.size.value_or(LogicalSize{m_record.width, m_record.height});
    gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));

    // A limit given for one side only needs a value for the other, as GTK takes them in pairs. A
    // maximum width of 800 alone becomes 800 by 32767, and a minimum width alone leaves the
    // minimum height at 0. The mask names the pairs that count; without one no hints are set.
    GdkGeometry hints{};
    int mask = 0;
    if (m_record.min_width || m_record.min_height) {
        hints.min_width = static_cast<int>(m_record.min_width.value_or(0));
        hints.min_height = static_cast<int>(m_record.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (m_record.max_width || m_record.max_height) {
        hints.max_width = static_cast<int>(m_record.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(m_record.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask)
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

    gtk_window_set_resizable(window, m_record.resizable);
    gtk_window_set_deletable(window, m_record.closable);
    gtk_window_set_keep_above(window, m_record.always_on_top);
    gtk_window_set_keep_below(window, m_record.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, m_record.skip_taskbar);
    gtk_window_set_accept_focus(window, m_record.focusable);
    gtk_window_set_focus_on_map(window, m_record.focus);
    if (m_record.visible_on_all_workspaces)
        gtk_window_stick(window);

    if (!m_record.decorations) {
        gtk_window_set_decorated(window, FALSE);
    } else if (m_record.title_bar_style == TitleBarStyle::Overlay && m_record.hidden_title) {
        // The page draws its own title bar: an empty, hidden title-bar widget gives a window
        // with client-side borders (so it still resizes) and no system title bar.
        GtkWidget *empty_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_window_set_titlebar(window, empty_title);
    }

    // Centring wins over a position, and a position counts only when both x and y are given.
    if (m_record.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (m_record.x && m_record.y)
        gtk_window_move(window, static_cast<int>(*m_record.x), static_cast<int>(*m_record.y));
    // Asked for before the window is shown, so it appears in this state from the start.
    if (m_record.maximized)
        gtk_window_maximize(window);
    if (m_record.fullscreen)
        gtk_window_fullscreen(window);

    // The window holds its own reference to the icon, so the one from icon_pixbuf is released.
    if (GdkPixbuf *icon = icon_pixbuf(m_app.context().default_window_icon)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    if (m_record.theme)
        set_theme(m_record.theme);

    // The box leaves room for a menu bar that may come later: the view is packed from the end and
    // the bar from the start, so the bar lands on top whenever it is added.
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
}

void GtkAppWindow::build_view(const WindowBuildOptions &options)
{
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    // The key script is added ahead of the page scripts and the caller's scripts, so those find
    // the bridge key already in place.
    add_user_script(content, bridge_key_script(m_bridge_key, m_label));
    for (auto script : m_app.context().page_scripts)
        add_user_script(content, std::string{script});
    for (const auto &script : options.initialization_scripts)
        add_user_script(content, script);
    add_pdf_viewer_style(content);

    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The same record field guards toggle_devtools, so the inspector is offered only where it is
    // enabled here.
    webkit_settings_set_enable_developer_extras(settings, m_record.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, !m_record.javascript_disabled);
    if (m_record.user_agent)
        webkit_settings_set_user_agent(settings, m_record.user_agent->c_str());
    choose_compositing(settings);

    // The context, the content manager and the automation flag can be set only while the view is
    // constructed, so they are passed here instead of through setters.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                          "user-content-manager", content, "settings", settings,
                                          "is-controlled-by-automation", m_app.automation_enabled() ? TRUE : FALSE,
                                          nullptr));
    // The view has its own references by now. That also keeps the content manager valid for
    // connect_bridge below.
    g_object_unref(settings);
    g_object_unref(content);

    connect_bridge(m_app, *this, m_view, content);
    connect_navigation_policy(m_view);

    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    // Shows the contents only. The top-level window stays hidden until show is called.
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(m_box);
}

// Every handler gets this object as its data, which is also how destroy_native and disconnect_view
// find the handlers to remove.
void GtkAppWindow::connect_signals()
{
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Ends the window without notices. The handlers are disconnected before the widget is destroyed,
// so on_destroy does not run and neither observers nor the app are told. disconnect_view has to
// come before m_view is cleared, and both pointers are cleared before the destroy call, so
// anything called during it finds no window. A second call does nothing.
void GtkAppWindow::destroy_native()
{
    if (!m_window)
        return;
    GtkWidget *window = m_window;
    g_signal_handlers_disconnect_by_data(window, this);
    disconnect_view();
    m_window = nullptr;
    m_view = nullptr;
    gtk_widget_destroy(window);
}

// Also removes handlers on the content manager that carry this object as data, since a script
// message must not reach a window that is going away.
void GtkAppWindow::disconnect_view()
{
    if (!m_view)
        return;
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_view), this);
}

void GtkAppWindow::notify(WindowEventKind kind)
{
    // Works on a copy, so an observer may add or remove observers while it runs. One removed
    // during the round still gets this event.
    auto observers = m_observers;
    for (auto &[id, observer] : observers) {
        try {
            observer(WindowEvent{kind});
        } catch (const std::exception &error) {
            // One failing observer does not keep the others from their turn, nor does its
            // exception travel into GTK.
            std::cerr << "⚠️ a window observer failed: " << error.what() << '\n';
        }
    }
}

// Answers a function that removes the observer again. It may be called after the window is gone:
// the weak flag then tells it to do nothing. Ids only count up, so a late or repeated removal
// cannot hit a newer observer.
std::function<void()> GtkAppWindow::on_event(std::function<void(const WindowEvent &)> observer)
{
    auto id = m_next_observer++;
    m_observers.emplace(id, std::move(observer));
    return [this, id, alive = std::weak_ptr<bool>(m_alive)] {
        if (auto still = alive.lock(); still && *still)
            m_observers.erase(id);
    };
}

// GTK may send this event for a move, a resize or both, so each half is compared with the last
// known values and reported only if it changed. Returning FALSE lets GTK carry on with its own
// handling.
gboolean GtkAppWindow::on_configure(GtkWidget *, GdkEventConfigure *event, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    if (event->x != self->m_last_x || event->y != self->m_last_y) {
        self->m_last_x = event->x;
        self->m_last_y = event->y;
        self->notify(WindowEventKind::Moved);
        self->m_app.emit_to(self->m_label, "window://moved", Json{{"x", event->x}, {"y", event->y}});
    }
    if (event->width != self->m_last_width || event->height != self->m_last_height) {
        self->m_last_width = event->width;
        self->m_last_height = event->height;
        self->notify(WindowEventKind::Resized);
        // The page is sent the size of the view, not the event's size, which also covers a menu
        // bar.
        auto size = self->inner_size();
        self->m_app.emit_to(self->m_label, "window://resized", Json{{"width", size.width}, {"height", size.height}});
    }
    return FALSE;
}

gboolean GtkAppWindow::on_focus_in(GtkWidget *, GdkEventFocus *, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    self->notify(WindowEventKind::Focused);
    self->m_app.emit_to(self->m_label, "window://focus", Json(true));
    return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget *, GdkEventFocus *, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    self->notify(WindowEventKind::Unfocused);
    self->m_app.emit_to(self->m_label, "window://blur", Json(false));
    return FALSE;
}

gboolean GtkAppWindow::on_state(GtkWidget *, GdkEventWindowState *event, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    // Kept because is_minimized and is_fullscreen answer from the last reported state.
    self->m_state = event->new_window_state;
    self->notify(WindowEventKind::StateChanged);
    return FALSE;
}

// The page gets no unload event when its window closes: the close waits until the page has saved
// what it holds (bounded), then destroys the window. A second close meanwhile closes at once.
gboolean GtkAppWindow::on_delete(GtkWidget *, GdkEvent *, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    // The second close: the waiting hold is dropped, and FALSE lets GTK destroy the window now.
    if (self->m_close_hold) {
        self->m_close_hold.reset();
        return FALSE;
    }
    self->notify(WindowEventKind::CloseRequested);
    // With no saving set up or no page left there is nothing to wait for, and GTK closes the
    // window at once.
    if (!self->m_app.page_save() || !self->m_view)
        return FALSE;
    // By the time this runs, the window may have been destroyed or deleted, so the flag is tested
    // before anything of the object is touched. Destroying the widget here raises the destroy
    // signal, and on_destroy does the rest.
    auto hold = self->m_app.hold_for_pages({self}, [self, alive = std::weak_ptr<bool>(self->m_alive)] {
        auto still = alive.lock();
        if (still && *still && self->m_window)
            gtk_widget_destroy(self->m_window);
    });
    // Only a hold that still waits is kept, because a kept hold makes the next close go through at
    // once.
    if (hold->waiting())
        self->m_close_hold = std::move(hold);
    // TRUE stops GTK from destroying the window itself; that is left to the callback above.
    return TRUE;
}

// Reached when GTK destroys the window, as after a close, but not through destroy_native.
// Observers hear of it while the pointers are still set. After that the label's event
// registrations are dropped and the app is told. The app deletes this object in a later task, so
// it is still valid while this handler returns.
void GtkAppWindow::on_destroy(GtkWidget *, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    self->notify(WindowEventKind::Destroyed);
    self->disconnect_view();
    self->m_window = nullptr;
    self->m_view = nullptr;
    self->m_app.events().forget(self->m_label);
    self->m_app.window_destroyed(self);
}

gboolean GtkAppWindow::on_button_press(GtkWidget *, GdkEventButton *event, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    // Remembered for start_dragging, which needs the button, place and time of the press. FALSE
    // passes the press on to the page.
    self->m_last_press = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

void GtkAppWindow::on_load_changed(WebKitWebView *, WebKitLoadEvent load_event, gpointer data)
{
    auto *self = static_cast<GtkAppWindow *>(data);
    if (load_event == WEBKIT_LOAD_STARTED) {
        // A new load, including a reload, puts scripts back in the queue and drops the
        // registrations the previous page made under this label.
        self->m_page_ready = false;
        self->m_app.events().forget(self->m_label);
    } else if (load_event == WEBKIT_LOAD_FINISHED) {
        self->mark_page_ready();
    }
}

void GtkAppWindow::mark_page_ready()
{
    m_page_ready = true;
    flush_scripts();
}

void GtkAppWindow::flush_scripts()
{
    // The queue is emptied before the scripts are sent, and m_page_ready is already true, so
    // evaluate_script passes them to WebKit in their old order instead of queueing them again.
    auto scripts = std::move(m_pending_scripts);
    m_pending_scripts.clear();
    for (auto &script : scripts)
        evaluate_script(std::move(script));
}

// Sends the script to the page without waiting for a result or reporting one. Before the page is
// ready the script is queued; once the view is gone it is discarded.
void GtkAppWindow::evaluate_script(std::string script)
{
    if (!m_view)
        return;
    if (!m_page_ready) {
        // At 4096 waiting scripts the oldest is removed before the new one is added, so the queue
        // stays at 4096 and keeps the latest.
        if (m_pending_scripts.size() >= max_queued_scripts) {
            std::cerr << "⚠️ the page of window " << m_label << " is not loading; an old script was dropped\n";
            m_pending_scripts.erase(m_pending_scripts.begin());
        }
        m_pending_scripts.push_back(std::move(script));
        return;
    }
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Runs the body as an async function in the page and calls `ended` when it has finished, whether
// it succeeded or failed. Without a view `ended` runs at once, before this method returns, so a
// caller must be ready for both.
void GtkAppWindow::run_async_script(const std::string &body, std::function<void()> ended)
{
    if (!m_view) {
        ended();
        return;
    }
    // Carries what the answer needs without pointing at the window, which may be deleted before
    // the answer comes.
    struct Call {
        std::string label;
        std::weak_ptr<bool> alive;
        std::function<void()> ended;
    };
    // The call keeps the view until it has ended, so its answer never finds the view gone.
    auto *call = new Call{m_label, m_alive, std::move(ended)};
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            // Takes back ownership of the call, so it is freed on every way out.
            std::unique_ptr<Call> call(static_cast<Call *>(data));
            GError *error = nullptr;
            JSCValue *value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value)
                g_object_unref(value);
            // A page that went away (its window closed meanwhile) ends its calls with an error too.
            auto still = call->alive.lock();
            // An error is worth printing only while the window lives and the view still sits in
            // it; otherwise closing the window is the likely cause.
            if (error && still && *still && gtk_widget_get_parent(GTK_WIDGET(source)))
                std::cerr << "⚠️ a script in the page of window " << call->label << " failed: " << error->message
                          << '\n';
            g_clear_error(&error);
            call->ended();
        },
        call);
}

void GtkAppWindow::set_focus()
{
    if (m_window)
        gtk_window_present(GTK_WINDOW(m_window));
}

void GtkAppWindow::unminimize()
{
    if (m_window)
        gtk_window_deiconify(GTK_WINDOW(m_window));
}

void GtkAppWindow::minimize()
{
    if (m_window)
        gtk_window_iconify(GTK_WINDOW(m_window));
}

void GtkAppWindow::show()
{
    if (!m_window)
        return;
    gtk_widget_show(m_window);
    // A window recorded as not taking focus is only made visible, not brought to the front.
    if (m_record.focus)
        gtk_window_present(GTK_WINDOW(m_window));
}

void GtkAppWindow::hide()
{
    if (m_window)
        gtk_widget_hide(m_window);
}

// Goes through the delete event, as the title bar's close button does, so on_delete can let the
// page save first.
void GtkAppWindow::close()
{
    if (m_window)
        gtk_window_close(GTK_WINDOW(m_window));
}

void GtkAppWindow::maximize()
{
    if (m_window)
        gtk_window_maximize(GTK_WINDOW(m_window));
}

void GtkAppWindow::unmaximize()
{
    if (m_window)
        gtk_window_unmaximize(GTK_WINDOW(m_window));
}

void GtkAppWindow::toggle_maximize()
{
    if (is_maximized())
        unmaximize();
    else
        maximize();
}

void GtkAppWindow::set_fullscreen(bool on)
{
    if (!m_window)
        return;
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
}

void GtkAppWindow::set_title(std::string_view title)
{
    if (m_window)
        gtk_window_set_title(GTK_WINDOW(m_window), std::string{title}.c_str());
}

void GtkAppWindow::set_size(LogicalSize size)
{
    if (m_window)
        gtk_window_resize(GTK_WINDOW(m_window), static_cast<int>(size.width), static_cast<int>(size.height));
}

void GtkAppWindow::set_position(LogicalPosition position)
{
    if (m_window)
        gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(position.x), static_cast<int>(position.y));
}

void GtkAppWindow::start_dragging()
{
    // Button 0 is no press at all, and GDK has state masks for buttons 1 to 5 only.
    if (!m_window || m_last_press.button == 0 || m_last_press.button > 5)
        return;
    // The page asks after its own handler of the press has run, by which time a quick click is over.
    // A drag begun then would have no release to end it: the window would follow the pointer, without
    // a button held, until the next click. So only a press still held moves the window.
    GdkWindow *surface = gtk_widget_get_window(m_window);
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(m_window)));
    GdkModifierType state{};
    if (!surface || !pointer)
        return;
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    // The masks are consecutive bits, so the button number selects one by shifting: button 1
    // shifts by 0, and button 3 shifts by 2, which gives GDK_BUTTON3_MASK.
    if (!(state & (GDK_BUTTON1_MASK << (m_last_press.button - 1))))
        return;
    // The drag starts from the place and time of the original press, not from where the pointer is
    // now, so the window keeps its offset to the pointer.
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<int>(m_last_press.button),
                               static_cast<int>(m_last_press.x_root), static_cast<int>(m_last_press.y_root),
                               m_last_press.time);
}

// This is the area given to the page, without the menu bar; zero by zero once the view is gone.
LogicalSize GtkAppWindow::inner_size() const
{
    if (!m_view)
        return {};
    return {static_cast<double>(gtk_widget_get_allocated_width(GTK_WIDGET(m_view))),
            static_cast<double>(gtk_widget_get_allocated_height(GTK_WIDGET(m_view)))};
}

LogicalSize GtkAppWindow::outer_size() const
{
    if (!m_window)
        return {};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
}

LogicalPosition GtkAppWindow::outer_position() const
{
    if (!m_window)
        return {};
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
}

// Adds the view's offset within the window to the window's position. With the window at (100, 50)
// and only a 30 pixel menu bar above the view, the answer is (100, 80).
LogicalPosition GtkAppWindow::inner_position() const
{
    auto outer = outer_position();
    if (!m_view || !m_window)
        return outer;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(m_view), m_window, 0, 0, &x, &y);
    return {outer.x + x, outer.y + y};
}

double GtkAppWindow::scale_factor() const
{
    return m_window ? gtk_widget_get_scale_factor(m_window) : 1.0;
}

bool GtkAppWindow::is_maximized() const
{
    return m_window && gtk_window_is_maximized(GTK_WINDOW(m_window));
}

// Answers from the state on_state last stored, not by asking GTK.
bool GtkAppWindow::is_minimized() const
{
    return (m_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkAppWindow::is_fullscreen() const
{
    return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool GtkAppWindow::is_visible() const
{
    return m_window && gtk_widget_get_visible(m_window);
}

bool GtkAppWindow::is_focused() const
{
    return m_window && gtk_window_is_active(GTK_WINDOW(m_window));
}

bool GtkAppWindow::is_resizable() const
{
    return m_window && gtk_window_get_resizable(GTK_WINDOW(m_window));
}

bool GtkAppWindow::is_decorated() const
{
    return m_window && gtk_window_get_decorated(GTK_WINDOW(m_window));
}

std::string GtkAppWindow::title() const
{
    // GTK answers null for a window without a title, and std::string must not be built from null.
    const char *text = m_window ? gtk_window_get_title(GTK_WINDOW(m_window)) : nullptr;
    return text ? text : "";
}

// Uses the monitor the window is on, and adds that monitor's own origin. An 800 by 600 window on a
// 1920 by 1080 monitor at (1920, 0) goes to x = 1920 + 560 = 2480 and y = 240.
void GtkAppWindow::center()
{
    auto monitor = current_monitor();
    if (!monitor || !m_window)
        return;
    auto size = outer_size();
    set_position({monitor->position.x + (monitor->size.width - size.width) / 2,
                  monitor->position.y + (monitor->size.height - size.height) / 2});
}

std::optional<Monitor> GtkAppWindow::current_monitor() const
{
    if (!m_window)
        return std::nullopt;
    GdkDisplay *display = gtk_widget_get_display(m_window);
    // A window not yet realized has no GDK window, so the primary monitor is answered instead.
    GdkWindow *native = gtk_widget_get_window(m_window);
    GdkMonitor *monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (!monitor)
        return m_app.primary_monitor();
    return describe_monitor(monitor);
}

std::vector<Monitor> GtkAppWindow::available_monitors() const
{
    std::vector<Monitor> monitors;
    GdkDisplay *display = gdk_display_get_default();
    // Without a display the loop does not start and the list is empty.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
        monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    return monitors;
}

// The position is relative to the whole screen area, not to this window. There is no answer
// without a display or a pointer device.
std::optional<LogicalPosition> GtkAppWindow::cursor_position() const
{
    GdkDisplay *display = gdk_display_get_default();
    GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
}

// Reads GTK's settings for the whole process, so every window gives the same answer.
std::optional<std::string> GtkAppWindow::theme() const
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return std::string{dark ? "dark" : "light"};
}

// Changes the whole process, not this window alone. "dark" in any letter case selects the dark
// variant; no value or any other text selects the light one.
void GtkAppWindow::set_theme(std::optional<std::string> theme)
{
    bool dark = theme && g_ascii_strcasecmp(theme->c_str(), "dark") == 0;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void GtkAppWindow::toggle_devtools()
{
    if (!m_view || !m_record.devtools.value_or(false))
        return;
    WebKitWebInspector *inspector = webkit_web_view_get_inspector(m_view);
    // The inspector has a web view only while it is open, which tells closing from showing.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

void GtkAppWindow::set_zoom(double factor)
{
    if (m_view)
        webkit_web_view_set_zoom_level(m_view, factor);
}

void GtkAppWindow::reload()
{
    if (m_view)
        webkit_web_view_reload(m_view);
}

void GtkAppWindow::history_back()
{
    if (m_view && webkit_web_view_can_go_back(m_view))
        webkit_web_view_go_back(m_view);
}

void GtkAppWindow::history_forward()
{
    if (m_view && webkit_web_view_can_go_forward(m_view))
        webkit_web_view_go_forward(m_view);
}

std::string GtkAppWindow::url() const
{
    const char *uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri ? uri : "";
}

// Replaces the menu bar and its shortcuts. The box owns the bar, and this object takes its own
// reference to the accelerators, so the caller keeps and releases its own. Null for both removes
// the present menu without putting another in its place.
void GtkAppWindow::set_menu_bar(GtkWidget *menu_bar, GtkAccelGroup *accelerators)
{
    if (!m_window)
        return;
    if (m_menu_bar)
        gtk_widget_destroy(m_menu_bar);
    if (m_accelerators) {
        // The old group has to leave the window, or shortcuts of the replaced menu would stay
        // attached to it.
        gtk_window_remove_accel_group(GTK_WINDOW(m_window), m_accelerators);
        g_object_unref(m_accelerators);
    }
    m_menu_bar = menu_bar;
    m_accelerators = accelerators;
    if (m_accelerators) {
        g_object_ref(m_accelerators);
        gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accelerators);
    }
    if (m_menu_bar) {
        // Packed from the start and without expanding, so the bar keeps its natural height above
        // the view.
        gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
        gtk_widget_show_all(m_menu_bar);
    }
}

}  // namespace framework::gtk
