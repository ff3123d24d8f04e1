/*
 * Percent-escapes are undone in one pass from left to right, and anything else is copied as it is.
 */
#include "engine/file_url.hpp"

#include <cctype>

namespace fernwick::file_url {

std::string decode_path(const std::string &encoded)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int high = hex(encoded[i + 1]), low = hex(encoded[i + 2]);
            // "%20" gives 2 * 16 + 0 = 32, a space. Output is not scanned again, so "%2520"
            // becomes "%20".
            if (high >= 0 && low >= 0 && (high | low) != 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

}  // namespace fernwick::file_url
