#pragma once

namespace framework::detail {

// Marks that the application starts again when this process ends, whether the run callback
// ends the process itself or run() returns.
void request_relaunch();
// Relaunches now when a relaunch was requested and has not happened yet.
void relaunch_if_requested();

}  // namespace framework::detail
