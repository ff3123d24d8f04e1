#include "gtk/webkit_navigation.hpp"

#include "navigation_rules.hpp"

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

}  // namespace

void connect_navigation_policy(WebKitWebView *view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace framework::gtk
