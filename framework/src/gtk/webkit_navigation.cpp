#include "gtk/webkit_navigation.hpp"

#include "navigation_rules.hpp"

namespace framework::gtk {
namespace {

void open_outside(const char *uri)
{
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer)
{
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

// Pages may not open windows of their own; new-window requests went through the policy above.
GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer)
{
    return nullptr;
}

}  // namespace

void connect_navigation_policy(WebKitWebView *view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace framework::gtk
