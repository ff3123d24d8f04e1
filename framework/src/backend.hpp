#pragma once

#include <memory>

#include "app_base.hpp"

namespace framework::detail {

// Implemented by the one backend that is built in (src/gtk/).
Result<std::unique_ptr<AppBase>> create_backend_app(Context context, BuildParts parts, int argc, char **argv);

}  // namespace framework::detail
