/*
 * Runs the repair and the charset conversion over tables of byte strings and compares the results
 * byte for byte. Expected replacement characters are spelled as EF BF BD, one for each bad byte.
 */
#include "files/utf8.hpp"

#include <gtest/gtest.h>

namespace velmor::files {
namespace {

TEST(Utf8, ReplacesEachMalformedByteAndKeepsGoodText)
{
    // The NUL case needs an explicit length of 3, since a view built from the bare literal would
    // stop after the a.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"知舟 ✅", "知舟 ✅"},
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"\xe7\x9f", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // a cut-off sequence
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong form
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {std::string_view{"a\0b", 3}, "a\xEF\xBF\xBD" "b"},         // a NUL would cut the text short in C calls
        {"", ""},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(lossy_utf8(bytes), text);
        // Input counts as valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
    }
}

TEST(Utf8, DecodesTheNamedCharsetAndReplacesWhatDoesNotDecode)
{
    struct Case {
        const char *charset;
        std::string_view bytes;
        std::string_view text;
    };
    // In the gb2312 row FF fails and is skipped alone, so D6 DB after it still decodes as a pair.
    // The last three rows take the UTF-8 route: by name, by an empty name, and by a name iconv
    // does not know.
    const Case cases[] = {
        {"ISO-8859-1", "caf\xe9", "caf\xC3\xA9"},
        {"latin1", "\xa9 2026", "\xC2\xA9 2026"},
        {"GBK", "\xd6\xaa\xd6\xdb", "知舟"},
        {"gb2312", "\xd6\xaa\xff\xd6\xdb", "知\xEF\xBF\xBD舟"},     // a byte that starts no character
        {"Shift_JIS", "\x82\xa0", "あ"},
        {"windows-1252", "\x93ok\x94", "\xE2\x80\x9Cok\xE2\x80\x9D"},
        {"UTF-16LE", std::string_view{"h\0i\0", 4}, "hi"},
        {"GBK", "ab\xd6", "ab\xEF\xBF\xBD"},                          // cut off at the end
        {"utf-8", "a\xffz", "a\xEF\xBF\xBDz"},
        {"", "知舟", "知舟"},
        {"no-such-charset", "a\xffz", "a\xEF\xBF\xBDz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(utf8_from_charset(c.bytes, c.charset), c.text);
    }
}

}  // namespace
}  // namespace velmor::files
