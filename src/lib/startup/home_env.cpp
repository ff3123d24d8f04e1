/*
 * Repairs a HOME that is set but empty from the user database; an unset HOME, like a non-empty
 * one, is left as it is.
 */
#include "startup/home_env.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmor::startup {

void ensure_usable_home()
{
    const char *home = std::getenv("HOME");
    if (!home || *home != '\0')
        return;
    const passwd *entry = ::getpwuid(::getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        ::setenv("HOME", entry->pw_dir, 1);
    else
        ::unsetenv("HOME");
}

}  // namespace velmor::startup
