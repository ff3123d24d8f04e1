/*
 * Fixed texts for the shell code's errors. Callers copy one into an Error, sometimes adding a
 * program name or the system's reason after it, so the texts end without punctuation.
 */
#pragma once

#include <string_view>

namespace framework::shell::messages {
inline constexpr std::string_view spawn_failed = "Could not start the program";
inline constexpr std::string_view keeper_failed = "Could not start the keeper of the program";
inline constexpr std::string_view pipe_failed = "Could not create the pipes for the program";
inline constexpr std::string_view timed_out = "The program did not finish in time and was stopped";
inline constexpr std::string_view not_running = "The program is no longer running";
// Reported both for an input already closed here and for a failed write.
inline constexpr std::string_view stdin_closed = "The program's input is closed";
inline constexpr std::string_view open_refused = "Opening this address is not allowed";
inline constexpr std::string_view open_failed = "No application could open the address";
}  // namespace framework::shell::messages
