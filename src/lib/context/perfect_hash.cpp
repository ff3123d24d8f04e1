/*
 * Finds an asset by key with one hash, one displacement pair and one comparison, without
 * searching.
 */
#include "velmor/context/asset_table.hpp"

#include "velmor/context/siphash.hpp"

namespace velmor::context {

std::uint32_t slot_for(std::string_view key, std::uint64_t hash_key,
                       std::span<const Displacement, displacement_count> displacements, std::size_t size)
{
    auto hash = siphash13_128(0, hash_key, key);
    // The split must match the table builder's: g picks the displacement pair, f1 and f2 are mixed
    // with it.
    auto g = static_cast<std::uint32_t>(hash.low >> 32);
    auto f1 = static_cast<std::uint32_t>(hash.low);
    auto f2 = static_cast<std::uint32_t>(hash.high);
    const auto &pair = displacements[g % displacement_count];
    std::uint32_t mixed = pair.d2 + f1 * pair.d1 + f2;  // wraps, as the table builder assumes
    return mixed % static_cast<std::uint32_t>(size);
}

const AssetEntry *find_entry(const AssetTable &table, std::string_view key)
{
    if (table.entries.empty())
        return nullptr;
    const auto &entry = table.entries[slot_for(key, table.hash_key, table.displacements, table.entries.size())];
    // Unknown keys land on some entry too, so the stored key decides.
    return entry.key == key ? &entry : nullptr;
}

}  // namespace velmor::context
