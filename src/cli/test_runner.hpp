#pragma once

#include "cli/installer.hpp"

// A plain GSubprocess runner for tests of code that takes a RunProgram, so those tests need no
// running application.
namespace velmor::cli::testing {
framework::Result<framework::shell::Completed> run_for_test(const framework::shell::CommandSpec &spec,
                                                            std::optional<std::chrono::milliseconds> timeout);
}
