#pragma once

#include <functional>
#include <source_location>
#include <string>

// One line on standard error for every fatal error of any thread: "Velmor panic: {}{}".
namespace velmor::startup {

// Installs the handlers for uncaught exceptions and fatal signals. Call first in main.
void install_panic_hook();

// The line printed for `message` raised at `location` (nothing for no location).
std::string panic_line(const std::string &message, const std::source_location *location);

// The message of the exception being handled: its text, or "Unknown panic".
std::string current_exception_message();

// Runs `work` on a thread with an 8 MiB stack and waits for it. An exception in `work` is fatal:
// the panic line, a line naming `task`, and exit status 101.
void run_on_big_stack(const std::string &task, const std::function<void()> &work);

// Ends the process as a fatal error after printing the panic line. Exit status 101.
[[noreturn]] void panic(const std::string &message, std::source_location location = std::source_location::current());

}  // namespace velmor::startup
