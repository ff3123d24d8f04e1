/*
 * Reads the system clock as epoch milliseconds or as ISO 8601 text in UTC; it is wall time, not a
 * monotonic clock, so a clock change can make a later value smaller.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace fernwick::clock {

inline std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string iso_now()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the second: 1500 ms after the epoch gives
    // "1970-01-01T00:00:01.500Z".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

}  // namespace fernwick::clock
