#pragma once

#include "framework/app.hpp"
#include "framework/plugins/single_instance.hpp"

namespace velmor::startup {

// Registers the facilities in their fixed order, with the invoke handler and the set-up hook
// between the title-bar decoration and the updater.
void register_plugin_chain(framework::AppBuilder &builder, framework::single_instance::SecondLaunch second_launch,
                           framework::InvokeHandler invoke_handler, framework::SetupHook setup);

}  // namespace velmor::startup
