#include "gtk/webkit_navigation.hpp"

#include "navigation_rules.hpp"

#include <string>
#include <vector>

namespace framework::gtk {
namespace {

void open_outside(const char *uri)
{
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

// The navigation decision cannot tell the main frame from a frame, so a blank, data or blob
// document passes it; its response can, and one for the main frame is refused here.
gboolean decide_response(WebKitPolicyDecision *decision)
{
    auto *response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return FALSE;
    const char *uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    if (uri && main_frame_may_show(uri))
        return FALSE;
    g_warning("the page tried to show %s in the main window; refused", uri ? uri : "(no address)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decide_response(decision);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    bool user_gesture = webkit_navigation_action_is_user_gesture(action) ||
                        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (judge_navigation({uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, user_gesture})) {
    case NavigationVerdict::Allow:
        webkit_policy_decision_use(decision);
        break;
    case NavigationVerdict::OpenOutside:
        open_outside(uri);
        webkit_policy_decision_ignore(decision);
        break;
    case NavigationVerdict::Block:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
}

// Pages may not open windows of their own. window.open comes here without a policy decision:
// on a click, a web, mail or phone address goes to the default handler instead.
GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *action, gpointer)
{
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && judge_window_open(uri, webkit_navigation_action_is_user_gesture(action)) == NavigationVerdict::OpenOutside)
        open_outside(uri);
    return nullptr;
}

// Documents that load without a response (an empty one, a same-document history entry) never
// reach the response decision: a main frame that still ends up off the app's pages goes back.
void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char *uri = webkit_web_view_get_uri(view);
    if (!uri || main_frame_may_show(uri))
        return;
    g_warning("the main window showed %s; going back to the app", uri);
    if (webkit_web_view_can_go_back(view))
        webkit_web_view_go_back(view);
    else
        webkit_web_view_stop_loading(view);
}

// The view's own menu acts on the address under the pointer without the page's link handling:
// "Open Link" would load any address of an answer in the main window, even another of the app's
// pages, and the download items save whatever it names in the home folder without asking. A link
// keeps its open items only when it is an address a click would open outside too; nothing in
// the window downloads.
bool drops_from_menu(WebKitContextMenuAction action, bool outside_link)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return !outside_link;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return true;
    default:
        return false;
    }
}

gboolean on_context_menu(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *, WebKitHitTestResult *hit, gpointer)
{
    const char *link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    bool outside_link = link && judge_window_open(link, true) == NavigationVerdict::OpenOutside;
    std::vector<WebKitContextMenuItem *> dropped;
    for (GList *entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto *item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (drops_from_menu(webkit_context_menu_item_get_stock_action(item), outside_link))
            dropped.push_back(item);
    }
    for (auto *item : dropped)
        webkit_context_menu_remove(menu, item);
    // A menu left without items is not shown.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// The app saves no file through the web view. Anything that would make WebKit download (a link
// with `download`, a frame led to an attachment or to a type the view cannot show) is cancelled
// when it asks where to write, before any byte reaches the disk; left alone, WebKit would save it
// silently into the Downloads or home folder.
gboolean on_decide_destination(WebKitDownload *download, const char *suggested_name, gpointer)
{
    const char *address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::string uri = address ? address : "(no address)";
    // A data address carries the whole file.
    constexpr std::size_t shown = 200;
    if (uri.size() > shown)
        uri = uri.substr(0, shown) + "...";
    g_warning("a page tried to download %s as \"%s\"; refused", uri.c_str(), suggested_name ? suggested_name : "");
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void refuse_downloads(WebKitWebContext *context)
{
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void connect_navigation_policy(WebKitWebView *view)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace framework::gtk
