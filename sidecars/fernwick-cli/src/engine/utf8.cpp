/*
 * Turns a byte stream cut at arbitrary points into text, scanning from the start of the carried
 * bytes and removing from the carry what it has consumed.
 */
#include "engine/utf8.hpp"

namespace fernwick::utf8 {

std::string take_valid(std::string &carry, const char *data, std::size_t size)
{
    carry.append(data, size);
    std::string out;
    out.reserve(carry.size());
    std::size_t i = 0;
    const auto n = carry.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(carry[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // C0 and C1 could only start overlong forms, so they are replaced like a stray
        // continuation byte.
        if (length == 0 || (length == 2 && c < 0xC2)) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // At most three bytes stay behind. E2 82 waits for AC; E2 41 gives U+FFFD, and then 41 is
        // read on its own.
        if (i + length > n) {
            // Unfinished at the end: keep it when what is there so far is valid.
            bool valid = true;
            for (std::size_t k = i + 1; k < n; ++k)
                valid = valid && (static_cast<unsigned char>(carry[k]) & 0xC0) == 0x80;
            if (valid)
                break;
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k)
            valid = valid && (static_cast<unsigned char>(carry[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(carry, i, length);
        i += length;
    }
    carry.erase(0, i);
    return out;
}

}  // namespace fernwick::utf8
