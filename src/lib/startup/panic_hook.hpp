#pragma once

#include <source_location>
#include <string>

// One line on standard error for every fatal error of any thread: "Velmor panic: {}{}".
namespace velmor::startup {

// Installs the handlers for uncaught exceptions and fatal signals. Call first in main.
void install_panic_hook();

// The line printed for `message` raised at `location` (nothing for no location).
std::string panic_line(const std::string &message, const std::source_location *location);

// Ends the process as a fatal error after printing the panic line. Exit status 101.
[[noreturn]] void panic(const std::string &message, std::source_location location = std::source_location::current());

}  // namespace velmor::startup
