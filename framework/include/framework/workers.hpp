#pragma once

#include <functional>

namespace framework::workers {

// Runs `task` on the shared worker pool (asynchronous commands, file and network work).
// Never blocks the caller. Tasks must not touch GTK or WebKit objects.
void submit(std::function<void()> task);

}  // namespace framework::workers
