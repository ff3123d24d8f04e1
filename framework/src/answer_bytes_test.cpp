/*
 * Checks take_answer_bytes, which moves the binary values out of a JSON answer into a list of
 * blocks and leaves null where each one stood. The first test covers nested and empty blocks and
 * their order. The second covers answers without bytes and an answer that is itself binary.
 */
#include "answer_bytes.hpp"

#include <gtest/gtest.h>

namespace framework::bridge {
namespace {

Json::binary_t bytes(std::initializer_list<std::uint8_t> values) { return Json::binary_t(std::vector<std::uint8_t>(values)); }

TEST(AnswerBytes, TakesEveryBlockAndLeavesNullInItsPlace)
{
    Json answer = {{"ok", {{"done", false}, {"data", Json::binary({0, 255, 10})}}},
                   {"list", Json::array({1, Json::binary({7}), "x"})},
                   {"a/b~c", Json::binary({})}};
    auto blocks = take_answer_bytes(answer);
    ASSERT_EQ(blocks.size(), 3u);
    // Object members in key order, then array items by index; names are escaped as pointers.
    EXPECT_EQ(blocks[0].pointer, "/a~1b~0c");
    // An empty binary still counts as a block, and its place becomes null too.
    EXPECT_TRUE(blocks[0].bytes.empty());
    EXPECT_EQ(blocks[1].pointer, "/list/1");
    EXPECT_EQ(blocks[1].bytes, bytes({7}));
    EXPECT_EQ(blocks[2].pointer, "/ok/data");
    EXPECT_EQ(blocks[2].bytes, bytes({0, 255, 10}));
    EXPECT_EQ(answer.dump(), R"({"a/b~c":null,"list":[1,null,"x"],"ok":{"data":null,"done":false}})");
    // Following each pointer back to its null proves the escaping: "/a~1b~0c" must find the key
    // "a/b~c".
    for (const auto &block : blocks)
        EXPECT_TRUE(answer[Json::json_pointer(block.pointer)].is_null()) << block.pointer;
}

TEST(AnswerBytes, LeavesAnswersWithoutBytesAlone)
{
    // The last answer holds [1, 2] as a plain number array, which must not be taken for bytes.
    for (Json answer : {Json(), Json(3), Json("text"), Json::array(), Json{{"ok", {{"a", {1, 2}}}}}}) {
        Json before = answer;
        EXPECT_TRUE(take_answer_bytes(answer).empty());
        EXPECT_EQ(answer, before);
    }
    Json whole = Json::binary({1, 2});
    auto blocks = take_answer_bytes(whole);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pointer, "");
    EXPECT_TRUE(whole.is_null());
}

}  // namespace
}  // namespace framework::bridge
