/*
 * Hands a script to the content manager of the window's WebKitGTK view; a window without a native
 * view is left unchanged.
 */
#include "document_script.hpp"

#include "framework/window.hpp"

#include <webkit2/webkit2.h>

namespace framework::plugin_support {

void add_document_script(Window &window, const std::string &source)
{
    auto *view = static_cast<WebKitWebView *>(window.native_webview());
    if (!view)
        return;
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
    // Only the top frame gets the script, not frames embedded in the page.
    WebKitUserScript *script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference.
    webkit_user_script_unref(script);
}

}  // namespace framework::plugin_support
