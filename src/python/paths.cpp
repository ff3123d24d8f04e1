/*
 * Finds the home folder from the process environment and derives the managed paths from it. Each
 * path function builds on the one before, so an unknown home folder comes back from all of them as
 * the same error.
 */
#include "python/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "files/utf8.hpp"
#include "python/messages.hpp"

namespace velmor::python {

using framework::Error;
using framework::ErrorCode;

namespace {

std::optional<std::string> usable_variable(const char *name)
{
    const char *value = std::getenv(name);
    // An empty or non-UTF-8 value counts as unset, so an empty HOME falls through to USERPROFILE.
    if (!value || !*value || !files::is_valid_utf8(value))
        return std::nullopt;
    return std::string{value};
}

}  // namespace

framework::Result<std::filesystem::path> home_folder()
{
    if (auto home = usable_variable("HOME"))
        return std::filesystem::path{*home};
    if (auto profile = usable_variable("USERPROFILE"))
        return std::filesystem::path{*profile};
    return Error{ErrorCode::NotFound, std::string{messages::no_home}};
}

framework::Result<std::filesystem::path> python_env_path()
{
    auto home = home_folder();
    if (!home)
        return home.error();
    // Just composes the path; callers check whether anything is there.
    return *home / ".velmor" / "python-env";
}

framework::Result<std::filesystem::path> python_binary_path()
{
    auto env = python_env_path();
    if (!env)
        return env.error();
    return *env / "bin" / "python3";
}

std::string path_text(const std::filesystem::path &path)
{
    return files::lossy_utf8(path.native());
}

}  // namespace velmor::python
