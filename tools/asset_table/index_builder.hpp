#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "velmor/context/asset_table.hpp"

namespace velmor::asset_table {

struct PerfectHashIndex {
    std::uint64_t hash_key{0};
    std::array<context::Displacement, context::displacement_count> displacements{};
    std::vector<std::size_t> slots;  // slots[i] is the index into the key list of the key stored at slot i
};

// Finds a hash key and displacement pairs that give every key a slot of its own in a table
// exactly as long as the key list. Keys must be distinct. Nothing when no key up to
// `max_attempts` works, which for distinct keys does not happen in practice.
std::optional<PerfectHashIndex> build_index(const std::vector<std::string> &keys, int max_attempts = 1000);

}  // namespace velmor::asset_table
