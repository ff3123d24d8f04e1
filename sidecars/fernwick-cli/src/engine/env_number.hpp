#pragma once

#include <cstdlib>

namespace fernwick {

// The positive whole number environment variable `name` holds; `fallback` when it is unset or holds
// anything else. Tests shorten the engine's waits this way.
inline long positive_env_number(const char *name, long fallback)
{
    if (const char *value = std::getenv(name); value && *value) {
        char *end = nullptr;
        const long number = std::strtol(value, &end, 10);
        if (end && *end == '\0' && number > 0)
            return number;
    }
    return fallback;
}

}  // namespace fernwick
