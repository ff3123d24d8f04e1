#pragma once

#include "commands/registry.hpp"

namespace velmor::markdown {

// Gives `parse_markdown_command` its body: one conversion per call, on the worker pool unless the
// text is short.
void install_markdown_commands(commands::CommandTable &table);

}  // namespace velmor::markdown
