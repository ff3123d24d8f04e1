/*
 * Turns bytes of doubtful encoding into valid UTF-8, with GLib doing the checking, the repair and
 * the charset conversion. Each way through a conversion ends in lossy_utf8, so an unknown charset,
 * or a NUL that the converter produces, still gives valid text.
 */
#include "files/utf8.hpp"

#include <glib.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace velmor::files {

bool is_valid_utf8(std::string_view text)
{
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::string lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string{bytes};
    // The explicit length lets a NUL be replaced instead of ending the text. GLib allocates the
    // result, so g_free must release it.
    std::unique_ptr<gchar, decltype(&g_free)> repaired{g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free};
    return repaired.get();
}

std::string utf8_from_charset(std::string_view bytes, const std::string &charset)
{
    if (charset.empty() || g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0 || g_ascii_strcasecmp(charset.c_str(), "utf8") == 0)
        return lossy_utf8(bytes);
    GIConv converter = g_iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<GIConv>(-1))
        return lossy_utf8(bytes);
    std::unique_ptr<std::remove_pointer_t<GIConv>, decltype(&g_iconv_close)> owned{converter, g_iconv_close};

    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::string chunk(4096, '\0');
    gchar *in = const_cast<gchar *>(bytes.data());
    gsize in_left = bytes.size();
    while (in_left > 0) {
        gchar *to = chunk.data();
        gsize to_left = chunk.size();
        const gsize done = g_iconv(converter, &in, &in_left, &to, &to_left);
        out.append(chunk.data(), chunk.size() - to_left);
        if (done != static_cast<gsize>(-1))
            break;
        // The 4096-byte chunk is full. Its content is already in out and in has moved forward, so
        // the next round continues from there.
        if (errno == E2BIG)
            continue;
        // A byte that starts no character here (EILSEQ), or a character cut off at the end (EINVAL).
        out += replacement;
        // Skipping exactly one byte guarantees progress and lets decoding resume at the next one;
        // the call below returns the converter to its initial shift state.
        ++in;
        --in_left;
        g_iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // What a stateful charset still holds once the input has ended.
    gchar *to = chunk.data();
    gsize to_left = chunk.size();
    g_iconv(converter, nullptr, nullptr, &to, &to_left);
    out.append(chunk.data(), chunk.size() - to_left);
    return lossy_utf8(out);
}

}  // namespace velmor::files
