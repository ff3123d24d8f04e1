#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/assets.hpp"
#include "framework/config.hpp"

namespace framework::gtk {

// Serves the app's own scheme from `assets` (which must outlive the context): secure,
// CORS-enabled, answered off the main thread, never cached. A non-empty `security_policy` is sent
// as the "Content-Security-Policy" header of every page. Each of `frame_hosts` is a separate origin
// on the same scheme, serving only its own folder of the assets with its own policy.
void register_app_scheme(WebKitWebContext *context, const AssetProvider *assets, std::string security_policy,
                         std::vector<FrameHost> frame_hosts);

}  // namespace framework::gtk
