#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fernwick {

// A token that changes whenever a folder's listing may change: its entries (the folder's own
// modification time and identity) or which of them git ignores (the ignore files from the folder up
// to its repository, the repository's exclude file, index and configuration, the user's global
// ignore file). It is built from a few stat calls, so an unchanged folder is answered without
// reading it.
//
// Gives nothing when the folder or an ignore file changed in the last `settle` seconds: a change
// in the same clock tick as the listing would leave the same stamp on a different folder.
std::optional<std::string> listing_stamp(const std::filesystem::path &folder);

}  // namespace fernwick
