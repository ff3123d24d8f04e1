/*
 * Prepares the command that runs the engine through the user's shell, without starting it.
 * create_command gathers the data folder, the engine's path beside the running executable, the
 * search key and SHELL; build_engine_command turns them into a program, arguments and environment
 * variables. The shell parses the resulting line, so the quoting of the engine path follows that
 * shell's rules.
 */
#include "cli/command_builder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/utf8.hpp"
#include "framework/app.hpp"

namespace velmor::cli {

using framework::Error;
using framework::ErrorCode;

namespace {

// "/usr/bin/fish" gives "fish"; a name without a slash is returned whole.
std::string_view program_name(std::string_view shell)
{
    auto slash = shell.rfind('/');
    return slash == std::string_view::npos ? shell : shell.substr(slash + 1);
}

// The slash is part of the test, so "/usr/bin/menu" does not match, and neither does a bare "nu",
// which gets POSIX quoting.
bool is_nushell(std::string_view shell)
{
    return shell.size() >= 3 && shell.substr(shell.size() - 3) == "/nu";
}

// Inside POSIX single quotes nothing is special; a quote itself closes, is escaped, and reopens.
std::string quote_posix(std::string_view path, bool escape_history)
{
    // The path it's becomes 'it'\''s'. With `escape_history` a!b becomes 'a'\!'b', where the "!"
    // stands outside the quotes behind a backslash.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else if (c == '!' && escape_history)
            quoted += "'\\!'";
        else
            quoted += c;
    }
    return quoted + "'";
}

// fish's single quotes take \' and \\ as escapes.
std::string quote_fish(std::string_view path)
{
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// nushell's double-quoted strings take backslash escapes and do not interpolate.
std::string quote_nushell(std::string_view path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string login_shell(const char *shell_variable)
{
    // An empty value is valid UTF-8 and is passed on as it is.
    if (!shell_variable || !files::is_valid_utf8(shell_variable))
        return "/bin/sh";
    return shell_variable;
}

std::string quote_engine_path(std::string_view shell, std::string_view path)
{
    // In nushell a quoted string at the start of a line is just a value; the caret makes it run as
    // an external program.
    if (is_nushell(shell))
        return "^" + quote_nushell(path);
    auto name = program_name(shell);
    if (name == "fish")
        return quote_fish(path);
    // csh and tcsh expand "!" even inside single quotes, so only they need the extra escape.
    return quote_posix(path, name == "csh" || name == "tcsh");
}

std::string build_command_line(std::string_view shell, std::string_view engine_path, std::string_view args)
{
    return quote_engine_path(shell, engine_path) + " " + std::string{args};
}

framework::shell::CommandSpec build_engine_command(std::string_view shell, const std::filesystem::path &engine_path,
                                                   std::string_view args, const EngineEnvironment &environment)
{
    framework::shell::CommandSpec spec;
    spec.program = std::string{shell};
    spec.env["FERNWICK_EXPERIMENTAL_ICON_DISCOVERY"] = "true";
    spec.env["FERNWICK_EXPERIMENTAL_FILEWATCHER"] = "true";
    spec.env["FERNWICK_CLIENT"] = "desktop";
    spec.env["XDG_STATE_HOME"] = environment.state_home;
    if (environment.search_api_key)
        spec.env["BYTEDANCE_SEARCH_API_KEY"] = *environment.search_api_key;
    // `args` goes into the line unquoted and the shell parses it, so a caller must quote a word
    // that holds blanks or shell syntax itself.
    spec.args = {"-il", "-c", build_command_line(shell, engine_path.string(), args)};
    return spec;
}

std::optional<std::string> search_api_key_setting()
{
    const char *key = std::getenv("VELMOR_BYTEDANCE_SEARCH_API_KEY");
    // A variable that is set but empty counts as not configured.
    if (!key || !*key)
        return std::nullopt;
    return std::string{key};
}

framework::Result<std::filesystem::path> get_sidecar_path()
{
    std::error_code error;
    // This link names the running binary whatever the working directory or argv[0] is.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error{ErrorCode::Internal, "Failed to get current binary: " + error.message()};
    if (!executable.has_parent_path())
        return Error{ErrorCode::Internal, "Failed to get parent dir"};
    return executable.parent_path() / engine_program_name;
}

framework::Result<framework::shell::CommandSpec> create_command(framework::App &app, std::string_view args)
{
    const auto &data_dir = app.paths().data_dir;
    if (data_dir.empty())
        return Error{ErrorCode::Internal, "Failed to resolve app local data dir"};
    auto engine = get_sidecar_path();
    if (!engine)
        return engine.error();

    EngineEnvironment environment;
    // Joining with an empty name adds the final slash when it is missing: "/home/u/data" becomes
    // "/home/u/data/", and a path that already ends in one stays the same.
    environment.state_home = (data_dir / "").string();
    environment.search_api_key = search_api_key_setting();
    return build_engine_command(login_shell(std::getenv("SHELL")), *engine, args, environment);
}

}  // namespace velmor::cli
