/*
 * Assembles the value the framework starts from: configuration, package data, icon, grants, assets
 * and page scripts. Each part comes from a builder of its own and none reads another here, so
 * their order is free. The order inside the script list is not: the core script has to stay first.
 */
#include "velmor/context/context.hpp"

#include "framework/page_scripts.hpp"

namespace velmor::context {

framework::Context build_context()
{
    namespace scripts = framework::page_scripts;
    framework::Context context;
    context.config = build_config();
    context.package = build_package_info();
    context.default_window_icon = default_window_icon();
    context.grants = build_grant_set();
    context.assets = make_embedded_assets();
    // The core script defines the page's global API object; each plugin script extends it.
    context.page_scripts = {scripts::core(),   scripts::clipboard_manager(), scripts::deep_link(),
                            scripts::dialog(), scripts::fs(),                scripts::http(),
                            scripts::notification(), scripts::opener(),     scripts::os(),
                            scripts::process(), scripts::shell(),            scripts::store(),
                            scripts::updater(), scripts::window_state()};
    return context;
}

}  // namespace velmor::context
