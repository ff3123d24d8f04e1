/*
 * Builds a perfect hash over a key list by hashing and displacing. build_index draws hash keys
 * from a fixed seed and hands each to try_hash_key, which hashes every key once, groups the keys
 * into buckets and searches, for each non-empty bucket, a displacement pair that sends its keys to
 * free slots. One bucket without such a pair discards the whole try. A lookup must repeat the same
 * hash split and the same slot formula to find a key again.
 */
#include "index_builder.hpp"

#include <algorithm>

#include "velmor/context/siphash.hpp"

namespace velmor::asset_table {
namespace {

struct KeyHash {
    std::uint32_t g, f1, f2;
};

// Deterministic candidates for the hash key, so the same build directory gives the same table.
std::uint64_t splitmix64(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint32_t displaced(const KeyHash &hash, const context::Displacement &pair, std::uint32_t size)
{
    // Unsigned arithmetic wraps, so a lookup has to wrap at the same width. With size 5, f1 = 3,
    // f2 = 4 and the pair {1, 2}, 2 + 3 * 1 + 4 = 9 gives slot 4.
    std::uint32_t mixed = pair.d2 + hash.f1 * pair.d1 + hash.f2;
    return mixed % size;
}

std::optional<PerfectHashIndex> try_hash_key(const std::vector<std::string> &keys, std::uint64_t hash_key)
{
    const auto size = static_cast<std::uint32_t>(keys.size());
    std::vector<KeyHash> hashes;
    hashes.reserve(keys.size());
    for (const auto &key : keys) {
        auto hash = context::siphash13_128(0, hash_key, key);
        hashes.push_back({static_cast<std::uint32_t>(hash.low >> 32), static_cast<std::uint32_t>(hash.low),
                          static_cast<std::uint32_t>(hash.high)});
    }

    std::array<std::vector<std::size_t>, context::displacement_count> buckets;
    for (std::size_t i = 0; i < keys.size(); ++i)
        buckets[hashes[i].g % context::displacement_count].push_back(i);
    std::array<std::size_t, context::displacement_count> order;
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Large buckets need several free slots at once, so they go first, while the table is
    // emptiest. The stable sort keeps ties in bucket order, which makes the result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashIndex index;
    index.hash_key = hash_key;
    constexpr std::size_t empty = static_cast<std::size_t>(-1);
    index.slots.assign(keys.size(), empty);
    // A slot taken by the bucket being tried carries that try's number, so nothing needs clearing.
    std::vector<std::uint64_t> tried_at(keys.size(), 0);
    // Raised before its first use, so the initial 0 in tried_at never matches a try.
    std::uint64_t attempt = 0;
    std::vector<std::uint32_t> chosen;

    for (auto bucket_number : order) {
        const auto &bucket = buckets[bucket_number];
        // The order is by falling size, so the remaining buckets are empty too and keep their
        // default pair.
        if (bucket.empty())
            break;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < size && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < size && !placed; ++d2) {
                ++attempt;
                chosen.clear();
                context::Displacement pair{d1, d2};
                bool fits = true;
                for (auto key_index : bucket) {
                    auto slot = displaced(hashes[key_index], pair, size);
                    // The second test catches two keys of this bucket meeting in one slot. Equal
                    // keys always do, so a duplicate makes every pair fail.
                    if (index.slots[slot] != empty || tried_at[slot] == attempt) {
                        fits = false;
                        break;
                    }
                    tried_at[slot] = attempt;
                    chosen.push_back(slot);
                }
                if (!fits)
                    continue;
                // Slots are filled only once the whole bucket fits, so a failed pair leaves
                // nothing to undo.
                for (std::size_t i = 0; i < bucket.size(); ++i)
                    index.slots[chosen[i]] = bucket[i];
                index.displacements[bucket_number] = pair;
                placed = true;
            }
        }
        if (!placed)
            return std::nullopt;
    }
    return index;
}

}  // namespace

std::optional<PerfectHashIndex> build_index(const std::vector<std::string> &keys, int max_attempts)
{
    if (keys.empty())
        return PerfectHashIndex{};
    std::uint64_t seed = 0x76656c6d6f72ULL;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        // splitmix64 advances seed through its reference, so each round tries another hash key.
        if (auto index = try_hash_key(keys, splitmix64(seed)))
            return index;
    }
    return std::nullopt;
}

}  // namespace velmor::asset_table
