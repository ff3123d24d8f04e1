/*
 * Computes SipHash with 64-bit or 128-bit output. One template does the work, and the public
 * functions choose its round counts and width. The input is mixed in as 8-byte blocks, then a last
 * block with the leftover bytes and the length.
 */
#include "velmor/context/siphash.hpp"

#include <bit>
#include <cstring>

namespace velmor::context {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void rounds(int count)
    {
        for (int i = 0; i < count; ++i)
            round();
    }
    std::uint64_t folded() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Builds the value byte by byte, so the result does not depend on the machine's byte order: 01 02
// followed by zeros gives 0x0201.
std::uint64_t load_le64(const unsigned char *bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The reference construction, with `c` compression and `d` finalisation rounds.
template <int c, int d>
Hash128 siphash(std::uint64_t key0, std::uint64_t key1, std::string_view text, bool wide)
{
    SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
               key1 ^ 0x7465646279746573ULL};
    // The wide form differs from the start, so its low half is not the 64-bit hash of the same
    // input.
    if (wide)
        s.v1 ^= 0xee;

    auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t full = text.size() / 8 * 8;
    for (std::size_t at = 0; at < full; at += 8) {
        auto m = load_le64(bytes + at);
        s.v3 ^= m;
        s.rounds(c);
        s.v0 ^= m;
    }
    // At most 7 bytes remain, so the top byte is free for the length. A 13-byte text leaves 5 here
    // and puts 13 on top; an 8-byte text leaves none but still adds this block.
    unsigned char tail[8] = {};
    std::memcpy(tail, bytes + full, text.size() - full);
    auto last = load_le64(tail) | (std::uint64_t(text.size() & 0xff) << 56);
    s.v3 ^= last;
    s.rounds(c);
    s.v0 ^= last;

    s.v2 ^= wide ? 0xee : 0xff;
    s.rounds(d);
    Hash128 hash{s.folded(), 0};
    if (!wide)
        return hash;
    // The high half continues from the state that gave the low half, so the order is fixed.
    s.v1 ^= 0xdd;
    s.rounds(d);
    hash.high = s.folded();
    return hash;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t key0, std::uint64_t key1, std::string_view bytes)
{
    return siphash<1, 3>(key0, key1, bytes, true);
}

std::uint64_t siphash13_64(std::uint64_t key0, std::uint64_t key1, std::string_view bytes)
{
    return siphash<1, 3>(key0, key1, bytes, false).low;
}

std::uint64_t siphash24_64(std::uint64_t key0, std::uint64_t key1, std::string_view bytes)
{
    return siphash<2, 4>(key0, key1, bytes, false).low;
}

Hash128 siphash24_128(std::uint64_t key0, std::uint64_t key1, std::string_view bytes)
{
    return siphash<2, 4>(key0, key1, bytes, true);
}

}  // namespace velmor::context
