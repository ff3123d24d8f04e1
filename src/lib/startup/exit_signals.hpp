#pragma once

#include <functional>

namespace velmor::startup {

// SIGTERM, SIGINT and SIGHUP reach the exit handling on a thread of their own (not in the signal
// handler), so a logout or Ctrl-C goes through the normal exit. The first calls `on_signal`; every
// later one calls `on_repeat` with its number: the person asks again while the exit is held up.
void route_exit_signals(std::function<void()> on_signal, std::function<void(int)> on_repeat);

}  // namespace velmor::startup
