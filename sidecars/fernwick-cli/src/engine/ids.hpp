#pragma once

#include <string>
#include <string_view>

namespace fernwick::ids {

enum class Order { Ascending, Descending };

// Identifiers sort by creation: prefix, "_", 12 hex digits of time and counter, 14 random base-62 characters.
// Thread-safe.
std::string make(std::string_view prefix, Order order = Order::Ascending);

// True when the text has the prefix, an underscore and a 26-character body.
bool well_formed(std::string_view id, std::string_view prefix);

}  // namespace fernwick::ids
