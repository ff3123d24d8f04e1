#pragma once

#include <functional>

namespace velmor::startup {

// SIGTERM, SIGINT and SIGHUP call `on_signal` once, on a thread of its own (not in the signal
// handler), so a logout or Ctrl-C goes through the normal exit handling.
void route_exit_signals(std::function<void()> on_signal);

}  // namespace velmor::startup
