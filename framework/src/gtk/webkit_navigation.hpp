#pragma once

#include <webkit2/webkit2.h>

namespace framework::gtk {

// Applies the navigation rules to every navigation and new-window request of `view`.
void connect_navigation_policy(WebKitWebView *view);

}  // namespace framework::gtk
