/*
 * Declares the GTK backend of `Window`, which ties one GTK window and one WebKit view to the
 * portable interface. Callers come in through the overridden virtual methods, while GTK and WebKit
 * signals come back through static callbacks that take the object as a plain `self` pointer. A
 * null `m_window` marks an object whose native window is gone although the C++ object still
 * exists, so the two lifetimes can differ. `create` hands the finished window to its caller as a
 * sole owner.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/window.hpp"

namespace framework::gtk {

// A declaration is enough because this header only holds and passes references to the app, which
// never needs its size.
class GtkApp;
}  // namespace framework::gtk

namespace framework::detail {
// `std::shared_ptr` accepts an incomplete type as a member, so the definition is only needed where
// a hold is made or used.
class PageHold;
}  // namespace framework::detail

namespace framework::gtk {

Monitor describe_monitor(GdkMonitor *monitor);

// A GtkWindow holding one WebKitWebView (and the app menu bar above it, once the page sets one).
class GtkAppWindow final : public Window {
public:
    // Returns a `Result` because a constructor has no return value that could carry a failure.
    static Result<std::unique_ptr<GtkAppWindow>> create(GtkApp &app, const WindowConfig &record,
                                                        const WindowBuildOptions &options);
    GtkAppWindow(GtkApp &app, const WindowConfig &record);
    ~GtkAppWindow() override;
    // Copying would leave two objects with the same raw widget pointers. Deleting it also
    // suppresses the implicit move, so the address given to callbacks as `self` stays fixed for
    // the object's life.
    GtkAppWindow(const GtkAppWindow &) = delete;
    GtkAppWindow &operator=(const GtkAppWindow &) = delete;

    const std::string &label() const override { return m_label; }
    void set_focus() override;
    void unminimize() override;
    void minimize() override;
    void show() override;
    void hide() override;
    void close() override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    void set_fullscreen(bool on) override;
    void set_title(std::string_view title) override;
    void set_size(LogicalSize size) override;
    void set_position(LogicalPosition position) override;
    void start_dragging() override;

    LogicalSize inner_size() const override;
    LogicalSize outer_size() const override;
    LogicalPosition outer_position() const override;
    double scale_factor() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    bool is_fullscreen() const override;
    bool is_visible() const override;
    bool is_focused() const override;
    std::optional<Monitor> current_monitor() const override;

    std::string title() const override;
    LogicalPosition inner_position() const override;
    void center() override;
    bool is_resizable() const override;
    bool is_decorated() const override;
    // This getter and the three below answer from the window's record without asking GTK, so they
    // also work when no native window exists.
    bool is_always_on_top() const override { return m_record.always_on_top; }
    bool is_closable() const override { return m_record.closable; }
    bool is_maximizable() const override { return m_record.maximizable; }
    bool is_minimizable() const override { return m_record.minimizable; }
    std::optional<std::string> theme() const override;
    void set_theme(std::optional<std::string> theme) override;
    std::optional<LogicalPosition> cursor_position() const override;
    std::vector<Monitor> available_monitors() const override;
    void toggle_devtools() override;

    void evaluate_script(std::string script) override;
    void run_async_script(const std::string &body, std::function<void()> ended) override;
    void set_zoom(double factor) override;
    void reload() override;
    void history_back() override;
    void history_forward() override;
    std::string url() const override;

    std::function<void()> on_event(std::function<void(const WindowEvent &)> observer) override;

    // Untyped, so the portable interface needs no GTK types. Null once `is_destroyed()` is true.
    void *native_window() const override { return m_window; }
    void *native_webview() const override { return m_view; }

    // Backend-internal.
    bool is_destroyed() const { return m_window == nullptr; }
    void destroy_native();
    void set_menu_bar(GtkWidget *menu_bar, GtkAccelGroup *accelerators);
    WebKitWebView *view() const { return m_view; }
    GtkApp &app() const { return m_app; }
    const std::string &bridge_key() const { return m_bridge_key; }
    void mark_page_ready();

private:
    void build_widgets(const WindowBuildOptions &options);
    void build_view(const WindowBuildOptions &options);
    void connect_signals();
    void notify(WindowEventKind kind);
    void disconnect_view();
    void flush_scripts();

    // GTK signals call plain C functions, so the handlers are static and reach the object through
    // the trailing `self` pointer.
    static gboolean on_configure(GtkWidget *, GdkEventConfigure *, gpointer self);
    static gboolean on_focus_in(GtkWidget *, GdkEventFocus *, gpointer self);
    static gboolean on_focus_out(GtkWidget *, GdkEventFocus *, gpointer self);
    static gboolean on_state(GtkWidget *, GdkEventWindowState *, gpointer self);
    // In GTK a delete handler that returns TRUE keeps the window, and FALSE lets the default
    // handling destroy it.
    static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self);
    static void on_destroy(GtkWidget *, gpointer self);
    static gboolean on_button_press(GtkWidget *, GdkEventButton *, gpointer self);
    static void on_load_changed(WebKitWebView *, WebKitLoadEvent, gpointer self);

    // Button, root coordinates and timestamp are what GTK's call for starting a window move by the
    // window manager asks for.
    struct Press {
        guint button{0};
        gdouble x_root{0}, y_root{0};
        guint32 time{0};
    };

    // Held by reference, so the app has to outlive every window made for it.
    GtkApp &m_app;
    std::string m_label;
    WindowConfig m_record;
    GtkWidget *m_window{nullptr};
    GtkWidget *m_box{nullptr};
    GtkWidget *m_menu_bar{nullptr};
    GtkAccelGroup *m_accelerators{nullptr};
    WebKitWebView *m_view{nullptr};
    std::string m_bridge_key;
    bool m_page_ready{false};
    std::vector<std::string> m_pending_scripts;
    GdkWindowState m_state{};
    int m_last_x{0}, m_last_y{0}, m_last_width{0}, m_last_height{0};
    Press m_last_press;
    // Keyed by number so one observer can be erased without disturbing the others; iteration runs
    // from the lowest key up.
    std::map<std::uint64_t, std::function<void(const WindowEvent &)>> m_observers;
    std::uint64_t m_next_observer{1};
    // A copy of this pointer keeps the flag readable after the window object is gone, without
    // keeping the window itself alive.
    std::shared_ptr<bool> m_alive{std::make_shared<bool>(true)};
    // A close waiting for the page to save what it holds.
    std::shared_ptr<detail::PageHold> m_close_hold;
};

}  // namespace framework::gtk
