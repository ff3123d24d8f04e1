#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::context {

struct Hash128 {
    std::uint64_t low{0};
    std::uint64_t high{0};
};

// SipHash-1-3 with its 128-bit output: the hash of the asset table's index.
Hash128 siphash13_128(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);
// SipHash-1-3 with 64-bit output and SipHash-2-4 in both forms, for checks against known values.
std::uint64_t siphash13_64(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);
std::uint64_t siphash24_64(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);
Hash128 siphash24_128(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);

}  // namespace velmor::context
