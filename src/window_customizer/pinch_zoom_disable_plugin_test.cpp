#include "window_customizer/pinch_zoom_disable_plugin.hpp"

#include "framework/app.hpp"
#include "framework/testing/one_page.hpp"
#include "framework/testing/spin.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using framework::testing::spin_until;

// Real input through the X server: the pointer over the widget, then wheel clicks, with
// Control held when `control`.
void x_wheel(GtkWidget *widget, unsigned button, bool control, int clicks)
{
    Display *display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
    // Other tests share the screen; our window must be the one under the pointer.
    gdk_window_raise(gtk_widget_get_window(gtk_widget_get_toplevel(widget)));
    gdk_display_sync(gtk_widget_get_display(widget));
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    XTestFakeMotionEvent(display, -1, x + 60, y + 60, CurrentTime);
    KeyCode control_key = XKeysymToKeycode(display, XK_Control_L);
    if (control)
        XTestFakeKeyEvent(display, control_key, True, CurrentTime);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    if (control)
        XTestFakeKeyEvent(display, control_key, False, CurrentTime);
    XFlush(display);
}

// A touchpad pinch as GDK delivers it; Xvfb has no touchpad to make a real one.
void pinch(GtkWidget *widget)
{
    GdkWindow *window = gtk_widget_get_window(widget);
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (auto [phase, scale] : {std::pair{GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0}, {GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 2.5},
                                {GDK_TOUCHPAD_GESTURE_PHASE_END, 2.5}}) {
        GdkEvent *event = gdk_event_new(GDK_TOUCHPAD_PINCH);
        event->any.window = GDK_WINDOW(g_object_ref(window));
        gdk_event_set_device(event, pointer);
        event->touchpad_pinch.phase = phase;
        event->touchpad_pinch.n_fingers = 2;
        event->touchpad_pinch.scale = scale;
        event->touchpad_pinch.x = 60;
        event->touchpad_pinch.y = 60;
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

// What reached the web view's own handling after the facility had its say.
struct Reached {
    int wheel{0};
    int control_wheel{0};
    int pinch{0};
};

}  // namespace

TEST(PinchZoomDisablePlugin, PinchAndControlWheelNeverReachTheWebView)
{
    framework::Context context;
    context.config.identifier = "ai.velmor.zoom-test";
    context.assets = std::make_unique<framework::testing::OnePage>("<!doctype html><html><body>zoom</body></html>");
    framework::AppBuilder builder;
    builder.plugin(std::make_unique<velmor::PinchZoomDisablePlugin>());
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;

    framework::WindowConfig record;
    record.label = "main";
    record.width = 400;
    record.height = 300;
    if (auto screen = (*built)->primary_monitor()) {  // away from the corner where most test windows open
        record.x = screen->position.x + screen->size.width - 420;
        record.y = screen->position.y + screen->size.height - 320;
    }
    auto window = (*built)->create_window(record, {});
    ASSERT_TRUE(window);
    auto *view = static_cast<WebKitWebView *>((*window)->native_webview());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) && !webkit_web_view_is_loading(view); }));

    // Connected after the facility, so these see exactly what WebKit's handlers would see.
    Reached reached;
    g_signal_connect(view, "scroll-event", G_CALLBACK(+[](GtkWidget *, GdkEventScroll *event, gpointer data) {
                         auto *seen = static_cast<Reached *>(data);
                         ++((event->state & GDK_CONTROL_MASK) ? seen->control_wheel : seen->wheel);
                         return FALSE;
                     }),
                     &reached);
    g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget *, GdkEvent *event, gpointer data) {
                         if (event->type == GDK_TOUCHPAD_PINCH)
                             ++static_cast<Reached *>(data)->pinch;
                         return FALSE;
                     }),
                     &reached);

    x_wheel(GTK_WIDGET(view), 5, false, 1);
    ASSERT_TRUE(spin_until([&] { return reached.wheel > 0; })) << "plain wheel turns reach the page";
    x_wheel(GTK_WIDGET(view), 4, true, 3);
    int before = reached.wheel;
    x_wheel(GTK_WIDGET(view), 5, false, 1);  // the server keeps order: once this arrives, so did the rest
    ASSERT_TRUE(spin_until([&] { return reached.wheel > before; }));
    pinch(GTK_WIDGET(view));

    EXPECT_EQ(reached.control_wheel, 0);
    EXPECT_EQ(reached.pinch, 0);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
}
