#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "framework/assets.hpp"

namespace velmor::context {

// Buckets of the perfect-hash index. With about one key per bucket the packer places every bucket
// quickly; 128 buckets stopped being enough at about 950 assets (no index found).
inline constexpr std::size_t displacement_count = 1024;

struct AssetEntry {
    std::string_view key;  // "/index.html", "/assets/index-1a2b3c4d.js"
    std::uint32_t offset;  // of the Brotli stream in the blob
    std::uint32_t length;
};

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

// A table of Brotli streams with its perfect-hash index: every key sits at the slot its hash names.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const Displacement, displacement_count> displacements;
    std::uint64_t hash_key{0};
    const std::uint8_t *blob{nullptr};
    std::span<const std::string_view> script_digests;  // "'sha256-…'" of every script asset
};

// The slot a key's hash points at in a table of `size` entries (size > 0).
std::uint32_t slot_for(std::string_view key, std::uint64_t hash_key,
                       std::span<const Displacement, displacement_count> displacements, std::size_t size);

// The entry stored under `key`, or nothing. One probe and one key comparison.
const AssetEntry *find_entry(const AssetTable &table, std::string_view key);

// Decompresses a Brotli stream; nothing when the stream is corrupt.
std::optional<framework::Bytes> decompress(std::span<const std::uint8_t> stream);

// The table generated from the front-end build at build time.
const AssetTable &embedded_asset_table();

// A read-only provider over `table`, which must outlive it.
std::unique_ptr<framework::AssetProvider> make_table_assets(const AssetTable &table);

}  // namespace velmor::context
