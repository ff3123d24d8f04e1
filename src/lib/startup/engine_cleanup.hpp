#pragma once

#include <filesystem>
#include <string>

namespace velmor::startup {

// Stops engines left behind by an earlier run of this application: processes running `engine`
// whose XDG_STATE_HOME is `state_home`. Other programs and other users' engines are left alone.
// SIGTERM first, SIGKILL for those still there after a short grace. Failures are ignored.
void stop_leftover_engines(const std::filesystem::path &engine, const std::string &state_home);

}  // namespace velmor::startup
