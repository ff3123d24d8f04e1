#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace fernwick::tool_arguments {

// Checks a tool call's arguments against the tool's parameter schema (JSON Schema's `type`, `enum`,
// `properties` and `items`, also nested): a value of the wrong type is an error that names the
// argument and the type wanted, so the model can correct its call. A null counts as not given;
// required arguments are left to the tool, which says what it needs.
Result<Ok> check(const nlohmann::json &schema, const nlohmann::json &arguments);

}  // namespace fernwick::tool_arguments
