/*
 * Declares the GTK application object, which owns the shared web context and all windows, and
 * whose overrides let the common base drive windows and the main loop.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "app_base.hpp"

namespace framework::gtk {

class GtkAppWindow;

// The running application on GTK 3 + WebKitGTK 4.1: one web context for all windows.
class GtkApp final : public detail::AppBase {
public:
    GtkApp(Context context, detail::BuildParts parts);
    ~GtkApp() override;

    Result<void> start(int argc, char **argv);

    Window *window(std::string_view label) override;
    std::vector<Window *> windows() override;
    Result<Window *> create_window(const WindowConfig &record, const WindowBuildOptions &options) override;
    std::optional<Monitor> primary_monitor() const override;

    WebKitWebContext *web_context() const { return m_web_context; }
    bool automation_enabled() const { return m_automation; }
    // Called by a window whose native window went away.
    void window_destroyed(GtkAppWindow *window);

protected:
    void run_event_loop(std::function<void()> ready) override;
    void quit_event_loop() override;
    void close_all_windows() override;

private:
    GtkAppWindow *find(std::string_view label) const;

    WebKitWebContext *m_web_context{nullptr};
    // May hold windows whose native side is gone, until the task posted by window_destroyed erases
    // them.
    std::vector<std::unique_ptr<GtkAppWindow>> m_windows;
    bool m_automation{false};
    bool m_loop_running{false};
    // Stays set once a quit was asked for, so a loop not yet entered is never started.
    bool m_quit_requested{false};
};

}  // namespace framework::gtk
