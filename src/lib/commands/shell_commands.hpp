#pragma once

#include <memory>

#include "commands/registry.hpp"
#include "framework/invoke.hpp"

// The shell's own command bodies and the page's invoke handler over the command table.
namespace velmor::commands {

// The table with every body this build has; the rest answer the pending text.
std::shared_ptr<CommandTable> make_shell_command_table();

// The framework's invoke handler: synchronous bodies on the calling (main) thread, asynchronous
// ones on the worker pool.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table);

}  // namespace velmor::commands
