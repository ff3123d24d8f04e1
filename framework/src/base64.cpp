/*
 * Encodes and decodes padded standard base64 through libsodium, sizing each buffer up front and
 * cutting it to the real length afterwards.
 */
#include "framework/base64.hpp"

#include <sodium.h>

namespace framework::base64 {

std::string encode(std::string_view bytes)
{
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      variant);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

std::optional<std::string> decode(std::string_view text)
{
    // Leaves room to spare: 7 characters give 7 / 4 * 3 + 3 = 6 bytes, where at most 5 can come
    // out.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), text.data(), text.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success; without this test "TWFu!" would decode as "Man".
    if (end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace framework::base64
