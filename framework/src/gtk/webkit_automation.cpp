/*
 * Lets a WebKit automation session drive the app's own page. Once automation is allowed on the web
 * context, a starting session is told the app's name and version, then asks for a web view and
 * gets the one of window `main`. Both handlers receive the app as a bare pointer, so it must
 * outlive the signal connections.
 */
#include "gtk/webkit_automation.hpp"

#include "gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

WebKitWebView *on_create_web_view(WebKitAutomationSession *, gpointer data)
{
    auto *app = static_cast<GtkApp *>(data);
    Window *main = app->window("main");
    // Without a window `main` the session gets no view.
    return main ? WEBKIT_WEB_VIEW(main->native_webview()) : nullptr;
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer data)
{
    auto *app = static_cast<GtkApp *>(data);
    const auto &package = app->context().package;
    WebKitApplicationInfo *info = webkit_application_info_new();
    // An unnamed package goes by the product name.
    const auto &name = package.name.empty() ? app->context().config.product_name : package.name;
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                        static_cast<guint64>(package.version.minor),
                                        static_cast<guint64>(package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

void enable_automation(GtkApp &app)
{
    webkit_web_context_set_automation_allowed(app.web_context(), TRUE);
    g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace framework::gtk
