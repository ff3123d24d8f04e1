#include "velmor/context/siphash.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmor::context {
namespace {

// The reference test key 00 01 .. 0f and messages 00 01 .. (n-1).
constexpr std::uint64_t reference_key0 = 0x0706050403020100ULL;
constexpr std::uint64_t reference_key1 = 0x0f0e0d0c0b0a0908ULL;

std::string reference_message(std::size_t length)
{
    std::string message;
    for (std::size_t i = 0; i < length; ++i)
        message += static_cast<char>(i);
    return message;
}

TEST(SipHash, MatchesPublishedValues)
{
    struct Case {
        const char *name;
        std::uint64_t actual, expected;
    };
    const Case cases[] = {
        // SipHash-2-4 paper, appendix A (15-byte message) and the first reference vector.
        {"2-4/64, 15 bytes", siphash24_64(reference_key0, reference_key1, reference_message(15)),
         0xa129ca6149be45e5ULL},
        {"2-4/64, empty", siphash24_64(reference_key0, reference_key1, ""), 0x726fdb47dd0e0e31ULL},
        // First 128-bit reference vector (a3 81 7f 04 ba 25 a8 e6 | 6d f6 72 14 c7 55 02 93).
        {"2-4/128 low, empty", siphash24_128(reference_key0, reference_key1, "").low, 0xe6a825ba047f81a3ULL},
        {"2-4/128 high, empty", siphash24_128(reference_key0, reference_key1, "").high, 0x930255c71472f66dULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// SipHash-1-3 with zero keys is CPython's string hash when hash randomisation is off
// (PYTHONHASHSEED=0); these values came from `hash("...")` there, an independent implementation.
TEST(SipHash, OneThreeMatchesAnIndependentImplementation)
{
    struct Case {
        std::string_view text;
        std::int64_t python_hash;
    };
    const Case cases[] = {
        {"a", 4644417185603328019LL},
        {"abc", -4594863902769663758LL},
        {"/index.html", 4615160932286198282LL},
        {"/assets/index-1a2b3c4d.js", 6505300051140335224LL},
        {"exactly8", -7020876967557843569LL},
        {"fifteen bytes!!", 5522264060049697641LL},
        {"sixteen bytes!!!", 6247894356212381436LL},
        {"a somewhat longer text that spans several blocks", -7394706520280686108LL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(static_cast<std::int64_t>(siphash13_64(0, 0, c.text)), c.python_hash);
    }
}

TEST(SipHash, WideOutputDependsOnBothKeys)
{
    auto base = siphash13_128(0, 1, "/index.html");
    auto other_key = siphash13_128(0, 2, "/index.html");
    auto other_text = siphash13_128(0, 1, "/index.htm");
    EXPECT_NE(base.low, other_key.low);
    EXPECT_NE(base.high, other_key.high);
    EXPECT_NE(base.low, other_text.low);
    EXPECT_NE(base.low, siphash13_64(0, 1, "/index.html"));  // the wide form starts from another state
}

}  // namespace
}  // namespace velmor::context
