#pragma once

namespace velmor::startup {

// An empty HOME counts as unset: it becomes the home folder of the user database (or is removed
// when there is none), so that neither the shell nor the engine it starts writes files relative
// to the working folder. Call before any other thread exists.
void ensure_usable_home();

}  // namespace velmor::startup
