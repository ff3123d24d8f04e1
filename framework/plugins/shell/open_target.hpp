#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Which addresses may go to the desktop's default handler, and the hand-over itself.
// Shared by the shell's `open` and the opener facility.
namespace framework::shell::open_target {

// A local file (a "file:" URL or a bare path) or a ".desktop" launcher never goes to the default
// handler, whatever a scope allows: both would run programs of the page's choosing.
bool is_forbidden(std::string_view target);

// The shell's rule for `open` when no scope is configured: mailto:, tel:, http:// and https://.
bool matches_default_pattern(std::string_view target);

// Asks the desktop to open `uri` with the user's default handler. Main thread; `done` runs there.
void launch_default(const std::string &uri, std::function<void(Result<void>)> done);

}  // namespace framework::shell::open_target
