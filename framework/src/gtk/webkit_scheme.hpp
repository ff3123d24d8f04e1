#pragma once

#include <webkit2/webkit2.h>

#include "framework/assets.hpp"

namespace framework::gtk {

// Serves the app's own scheme from `assets` (which must outlive the context): secure,
// CORS-enabled, answered off the main thread, never cached.
void register_app_scheme(WebKitWebContext *context, const AssetProvider *assets);

}  // namespace framework::gtk
