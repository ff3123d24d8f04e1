#pragma once

#include <webkit2/webkit2.h>

namespace framework::gtk {

// Applies the navigation rules to every navigation and new-window request of `view`, and to the
// link and download items of its context menu.
void connect_navigation_policy(WebKitWebView *view);

// Cancels every download of the views of `context` before it writes anything, with a line in the log.
void refuse_downloads(WebKitWebContext *context);

}  // namespace framework::gtk
