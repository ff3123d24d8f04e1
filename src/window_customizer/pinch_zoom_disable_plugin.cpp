#include "window_customizer/pinch_zoom_disable_plugin.hpp"

#include "framework/window.hpp"

#include <webkit2/webkit2.h>

namespace velmor {

namespace {

// Runs before the web view's own handlers (the signals run theirs last); stopping the event
// here keeps WebKit from turning it into a zoom or a magnification.
gboolean stop_zoom_events(GtkWidget *, GdkEvent *event, gpointer)
{
    switch (event->type) {
    case GDK_TOUCHPAD_PINCH:
        return GDK_EVENT_STOP;
    case GDK_SCROLL:
        return (event->scroll.state & GDK_CONTROL_MASK) ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
    default:
        return GDK_EVENT_PROPAGATE;
    }
}

}  // namespace

void PinchZoomDisablePlugin::on_window_created(framework::App &, framework::Window &window)
{
    auto *view = static_cast<WebKitWebView *>(window.native_webview());
    if (!view)
        return;
    g_signal_connect(view, "event", G_CALLBACK(stop_zoom_events), nullptr);
}

}  // namespace velmor
