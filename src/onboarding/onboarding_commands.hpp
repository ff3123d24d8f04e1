#pragma once

#include <filesystem>

#include "commands/registry.hpp"
#include "framework/result.hpp"

// The shell commands of the demo workspace and of the shipped skills.
namespace velmor::onboarding {

// HOME as the commands use it: unchanged, and only when set and valid UTF-8. The error is the
// "Failed to get HOME: ..." text.
framework::Result<std::filesystem::path> home_from_environment();

// Installs copy_demo_workspace, check_demo_exists and preinstall_skills; all three are synchronous
// and run on the main thread.
void install_onboarding_commands(commands::CommandTable &table);

}  // namespace velmor::onboarding
