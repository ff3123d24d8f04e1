#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/plugins/shell.hpp"
#include "framework/result.hpp"

namespace framework {
class App;
}

// Every run of the agent engine goes through the user's interactive login shell, so the engine
// finds the same tools and environment as in the user's terminal.
namespace velmor::cli {

inline constexpr std::string_view engine_program_name = "fernwick-cli";

// What the engine gets besides the inherited environment.
struct EngineEnvironment {
    std::string state_home;                    // the app's local data folder, ending in one "/"
    std::optional<std::string> search_api_key; // passed only when configured
};

// The login shell to use: `SHELL` as it is (even when empty), "/bin/sh" when unset or not UTF-8.
std::string login_shell(const char *shell_variable);

// `path` quoted so the given shell takes it as one word whatever it holds (blanks, quotes, `$`).
std::string quote_engine_path(std::string_view shell, std::string_view path);

// The line given to `<shell> -il -c`: the quoted engine path, one blank, then `args`, which the
// shell splits into words.
std::string build_command_line(std::string_view shell, std::string_view engine_path, std::string_view args);

// The prepared (not started) engine command for `args`, such as "debug config".
framework::shell::CommandSpec build_engine_command(std::string_view shell, const std::filesystem::path &engine_path,
                                                   std::string_view args, const EngineEnvironment &environment);

// The web-search key from the environment (VELMOR_BYTEDANCE_SEARCH_API_KEY); never built in.
std::optional<std::string> search_api_key_setting();

// The folder of the running executable joined with "fernwick-cli".
framework::Result<std::filesystem::path> get_sidecar_path();

// The engine command for `args` with the app's folders and the current `SHELL`.
framework::Result<framework::shell::CommandSpec> create_command(framework::App &app, std::string_view args);

}  // namespace velmor::cli
