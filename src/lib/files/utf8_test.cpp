#include "files/utf8.hpp"

#include <gtest/gtest.h>

namespace velmor::files {
namespace {

TEST(Utf8, ReplacesEachMalformedByteAndKeepsGoodText)
{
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
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
    }
}

}  // namespace
}  // namespace velmor::files
