#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace framework::single_instance {

using SecondLaunch = std::function<void(App &, std::vector<std::string> args, std::string cwd)>;

// When another instance runs, hands this launch's arguments and folder to it and ends the
// process during initialize; otherwise listens for later launches and calls `callback` on
// the main thread.
std::unique_ptr<Plugin> make_plugin(SecondLaunch callback);

}  // namespace framework::single_instance
