// Moving the window from the page: the page asks after its own mouse-down handler ran, so the ask can
// come after the button is up again. Real presses through the X server, a real GTK window.
#include "framework/app.hpp"
#include "framework/page_scripts.hpp"
#include "framework/testing/one_page.hpp"
#include "framework/testing/spin.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// X's headers after GoogleTest's: their macros (None, Bool) break its templates.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

using framework::testing::spin_until;

namespace {

// Lets the X server's events reach GTK and GTK handle them, for a while.
void settle(std::chrono::milliseconds span)
{
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TEST(WindowDrag, APressAlreadyReleasedMovesNothingAndAHeldOneMovesTheWindow)
{
    framework::Context context;
    context.config.identifier = "ai.velmor.window-drag-test";
    context.assets = std::make_unique<framework::testing::OnePage>("<!doctype html><html><body>drag</body></html>");
    context.page_scripts = {framework::page_scripts::core()};
    auto app = framework::AppBuilder{}.build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;
    framework::WindowConfig config;
    config.label = "main";
    config.width = 400;
    config.height = 300;
    auto created = (*app)->create_window(config, {});
    ASSERT_TRUE(created);
    framework::Window *window = *created;
    auto *gtk_window = static_cast<GtkWidget *>(window->native_window());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(gtk_window); }));
    gtk_window_move(GTK_WINDOW(gtk_window), 100, 100);
    settle(std::chrono::milliseconds(200));

    Display *display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(gtk_window));
    gdk_window_raise(gtk_widget_get_window(gtk_window));
    auto position = [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(gtk_window), &x, &y);
        return std::pair{x, y};
    };
    // Presses the web view has seen, counted before the window's own handler looks at them.
    int presses = 0;
    g_signal_connect(static_cast<GtkWidget *>(window->native_webview()), "button-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer count) {
                         ++*static_cast<int *>(count);
                         return FALSE;
                     }),
                     &presses);
    auto press_at = [&](int x, int y, bool release) {
        int seen = presses;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        if (release)
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        ASSERT_TRUE(spin_until([&] { return presses > seen; }));
        settle(std::chrono::milliseconds(100));
    };
    auto move_pointer_by = [&](int dx, int dy) {
        auto [x, y] = position();
        XTestFakeMotionEvent(display, -1, x + 150 + dx, y + 150 + dy, CurrentTime);
        XFlush(display);
        settle(std::chrono::milliseconds(300));
    };

    auto [x0, y0] = position();
    // A click, and only then the page's ask: the window stays where it is as the pointer goes on.
    press_at(x0 + 150, y0 + 150, true);
    window->start_dragging();
    settle(std::chrono::milliseconds(100));
    move_pointer_by(-120, 40);
    EXPECT_EQ(position(), std::pair(x0, y0));

    // The button still held when the page asks: the window follows the pointer until it is released.
    press_at(x0 + 150, y0 + 150, false);
    window->start_dragging();
    settle(std::chrono::milliseconds(100));
    XTestFakeMotionEvent(display, -1, x0 + 150 + 60, y0 + 150 + 30, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(spin_until([&] { return position() != std::pair(x0, y0); }));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    settle(std::chrono::milliseconds(100));
}
