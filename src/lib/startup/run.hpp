#pragma once

namespace velmor::startup {

// The shell's life after the process entry: commands, facilities, application context, the event
// loop. Does not return: the process ends in the exit handling or on a fatal error.
[[noreturn]] void run(int argc, char **argv);

}  // namespace velmor::startup
