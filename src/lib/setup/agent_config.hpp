#pragma once

#include <optional>
#include <ostream>
#include <string>

// The start-up step that makes sure the engine's configuration lists the product's own model
// provider, before the engine is started.
namespace velmor::setup {

// Adds `enabled_providers: ["velmor-backend"]` to `$home/.config/velmor/fernwick.json` when the key
// is missing, creating the file (with `$schema`) when there is none. A file that is not a JSON
// object is left as it is. Lines go to `out` and `err`. Without a home folder nothing happens.
void ensure_enabled_providers(const std::optional<std::string> &home, std::ostream &out, std::ostream &err);

}  // namespace velmor::setup
