#pragma once

#include <memory>

#include "commands/registry.hpp"
#include "python/environment.hpp"

namespace velmor::python {

// Gives the five Python commands their bodies. The asynchronous ones run on the worker pool and
// report set-up steps as the application-wide event `python-setup-progress`.
void install_python_commands(commands::CommandTable &table, std::shared_ptr<PythonEnvironment> environment);

}  // namespace velmor::python
