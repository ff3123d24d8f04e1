#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "framework/result.hpp"

namespace framework {

struct LogicalSize { double width{0}, height{0}; };
struct LogicalPosition { double x{0}, y{0}; };

struct Monitor {
    std::string name;
    LogicalPosition position;
    LogicalSize size;
    double scale_factor{1.0};
};

enum class WindowEventKind { Moved, Resized, Focused, Unfocused, CloseRequested, Destroyed, StateChanged };

struct WindowEvent {
    WindowEventKind kind;
};

// Extra settings for building a window besides its record.
struct WindowBuildOptions {
    std::optional<LogicalSize> size;               // replaces the record's size
    std::vector<std::string> initialization_scripts; // run at document start, after the page API scripts
};

// A top-level window with one web view. Main thread only, unless a member says otherwise.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string &label() const = 0;
    virtual void set_focus() = 0;
    virtual void unminimize() = 0;
    virtual void minimize() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_size(LogicalSize size) = 0;
    virtual void set_position(LogicalPosition position) = 0;
    virtual void start_dragging() = 0;

    virtual LogicalSize inner_size() const = 0;
    virtual LogicalSize outer_size() const = 0;
    virtual LogicalPosition outer_position() const = 0;
    virtual double scale_factor() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;

    // Less common queries and requests; a backend that cannot honour one keeps the default.
    virtual std::string title() const { return {}; }
    virtual LogicalPosition inner_position() const { return outer_position(); }
    virtual void center() {}
    virtual bool is_resizable() const { return true; }
    virtual bool is_decorated() const { return true; }
    virtual bool is_always_on_top() const { return false; }
    virtual bool is_enabled() const { return true; }
    virtual bool is_closable() const { return true; }
    virtual bool is_maximizable() const { return true; }
    virtual bool is_minimizable() const { return true; }
    virtual std::optional<std::string> theme() const { return std::nullopt; }  // "light" or "dark"
    virtual void set_theme(std::optional<std::string> theme) { (void)theme; }
    virtual std::optional<LogicalPosition> cursor_position() const { return std::nullopt; }
    virtual std::vector<Monitor> available_monitors() const { return {}; }
    // Opens or closes the web inspector when the window's record allows developer tools.
    virtual void toggle_devtools() {}

    // Web view of the window.
    // Runs `script` in the page; scripts sent before the page is ready wait for it.
    virtual void evaluate_script(std::string script) = 0;
    // Runs `body` in the page as the body of an async function and calls `ended` once it has ended
    // (returned, thrown, or the page went away); a page that never ends it never calls `ended`.
    // A backend that cannot wait for a page calls `ended` at once.
    virtual void run_async_script(const std::string &body, std::function<void()> ended)
    {
        (void)body;
        ended();
    }
    virtual void set_zoom(double factor) = 0;
    virtual void reload() = 0;
    virtual void history_back() = 0;
    virtual void history_forward() = 0;
    virtual std::string url() const = 0;

    // Observers of the window's own events; return value removes the observer.
    virtual std::function<void()> on_event(std::function<void(const WindowEvent &)> observer) = 0;

    // The backend's objects (GtkWindow*, WebKitWebView*), for the few places that need them.
    virtual void *native_window() const = 0;
    virtual void *native_webview() const = 0;
};

}  // namespace framework
