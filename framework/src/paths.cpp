/*
 * Works out the folders the app uses. The home folder comes first because the XDG fallbacks are
 * built on it, and the executable's folder is found before the resource folder derived from it.
 * Variables are read through the lookup passed in, so callers can supply their own environment.
 */
#include "paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace framework {
namespace fs = std::filesystem;
namespace {

fs::path home_from(const EnvironmentLookup &environment)
{
    if (auto home = environment("HOME"); home && !home->empty())
        return *home;
    // An unset or empty HOME falls back to the user's passwd entry, and then to "/".
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

fs::path xdg_dir(const EnvironmentLookup &environment, std::string_view variable, const fs::path &fallback)
{
    auto value = environment(variable);
    if (value && !value->empty() && fs::path(*value).is_absolute())
        return *value;
    return fallback;
}

fs::path executable_dir()
{
    std::error_code error;
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fs::current_path(error);
    return exe.parent_path();
}

fs::path resource_dir(const fs::path &exe_dir)
{
    std::error_code error;
    // For an executable in "/usr/bin" this gives "/usr/share/velmor/resources"; the ".." is
    // resolved as text, without following links.
    auto installed = (exe_dir / ".." / "share" / "velmor" / "resources").lexically_normal();
    if (fs::is_directory(installed, error))
        return installed;
#ifdef VELMOR_SOURCE_RESOURCE_DIR
    return VELMOR_SOURCE_RESOURCE_DIR;
#else
    return installed;
#endif
}

}  // namespace

Paths make_paths(std::string_view identifier, const EnvironmentLookup &environment)
{
    Paths paths;
    paths.home_dir = home_from(environment);
    paths.data_dir = xdg_dir(environment, "XDG_DATA_HOME", paths.home_dir / ".local" / "share") / identifier;
    paths.config_dir = xdg_dir(environment, "XDG_CONFIG_HOME", paths.home_dir / ".config") / identifier;
    paths.cache_dir = xdg_dir(environment, "XDG_CACHE_HOME", paths.home_dir / ".cache") / identifier;
    paths.executable_dir = executable_dir();
    paths.resource_dir = resource_dir(paths.executable_dir);
    return paths;
}

Paths make_paths(std::string_view identifier)
{
    return make_paths(identifier, [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in NUL, which getenv requires, hence the temporary string.
        const char *value = std::getenv(std::string{name}.c_str());
        if (!value)
            return std::nullopt;
        return std::string{value};
    });
}

}  // namespace framework
