#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "framework/assets.hpp"

namespace framework::gtk {

// Serves the app's own scheme from `assets` (which must outlive the context): secure,
// CORS-enabled, answered off the main thread, never cached. A non-empty `security_policy` is sent
// as the "Content-Security-Policy" header of every page.
void register_app_scheme(WebKitWebContext *context, const AssetProvider *assets, std::string security_policy);

}  // namespace framework::gtk
