#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace framework::gtk {

class GtkApp;
class GtkAppWindow;

// The first script of every page: hands the bridge key and the window's label to the core page
// script, which keeps the key out of reach of other frames. Calls that do not carry the key came from another frame.
std::string bridge_key_script(const std::string &key, const std::string &label);

// Answers the page's `invoke` messages of `window` through the app's dispatcher, and the same
// calls sent by the web process extension (whose answers may carry bytes).
void connect_bridge(GtkApp &app, GtkAppWindow &window, WebKitWebView *view, WebKitUserContentManager *content);

}  // namespace framework::gtk
