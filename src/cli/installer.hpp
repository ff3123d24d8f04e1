#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"

// Puts the agent engine on the user's command line as `velmor`, and keeps that copy current.
namespace velmor::cli {

// Runs a program to completion and collects its output (the child-process facility in the app).
using RunProgram = std::function<framework::Result<framework::shell::Completed>(
    const framework::shell::CommandSpec &, std::optional<std::chrono::milliseconds>)>;

// The installer script carried by the program.
std::string_view installer_script();

// `$HOME/.velmor/bin/velmor`, or nothing when HOME is unset or not text.
std::optional<std::filesystem::path> get_cli_install_path();

// Writes the installer into a private temporary folder, runs it with `--binary <engine>`, removes
// it, and answers the install path. Blocks until the script ends; never runs beside a sync.
framework::Result<std::string> install_cli(const std::filesystem::path &engine, const RunProgram &run);

// Reinstalls when the installed copy reports a version older than `app_version`. Lines go to `out`.
framework::Result<void> sync_cli(const std::filesystem::path &engine, std::string_view app_version,
                                 const RunProgram &run, std::ostream &out);

}  // namespace velmor::cli
