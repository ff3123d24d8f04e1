#pragma once

#include <nlohmann/json.hpp>

namespace framework {
// Untyped JSON values; object keys are kept in sorted order, which is also how we write files.
using Json = nlohmann::json;
}
