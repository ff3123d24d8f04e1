/*
 * Checks both directions of the block exchange and the page's JSON writer. Answers are emptied by
 * `take_answer_blocks`, and both the blocks and the JSON left behind are compared; call messages
 * are filled by `put_call_blocks` and compared with what the page sent. Since these functions
 * change their arguments and move contents out, the tests keep copies or build fresh values
 * wherever they need the original again.
 */
#include "page_blocks.hpp"

#include <gtest/gtest.h>

namespace framework::bridge {
namespace {

// Builds a `binary_t` without a subtype, since its comparison looks at the subtype as well as the
// bytes.
Json::binary_t bytes(std::initializer_list<std::uint8_t> values) { return Json::binary_t(std::vector<std::uint8_t>(values)); }

TEST(AnswerBlocks, TakesEveryByteBlockAndLeavesNullInItsPlace)
{
    // "a/b~c" is written last here but sorts first, so the order of the blocks shows key order and
    // not the order of writing.
    Json answer = {{"ok", {{"done", false}, {"data", Json::binary({0, 255, 10})}}},
                   {"list", Json::array({1, Json::binary({7}), "x"})},
                   {"a/b~c", Json::binary({})}};
    auto blocks = take_answer_blocks(answer);
    // An assertion and not an expectation: the lines below index the blocks and must not run with
    // fewer.
    ASSERT_EQ(blocks.size(), 3u);
    // Object members in key order, then array items by index; names are escaped as pointers.
    EXPECT_EQ(blocks[0].pointer, "/a~1b~0c");
    // An empty byte array is a block as well; the minimum size applies to texts only.
    EXPECT_TRUE(std::get<Json::binary_t>(blocks[0].content).empty());
    EXPECT_EQ(blocks[1].pointer, "/list/1");
    EXPECT_EQ(std::get<Json::binary_t>(blocks[1].content), bytes({7}));
    EXPECT_EQ(blocks[2].pointer, "/ok/data");
    EXPECT_EQ(std::get<Json::binary_t>(blocks[2].content), bytes({0, 255, 10}));
    EXPECT_EQ(answer.dump(), R"({"a/b~c":null,"list":[1,null,"x"],"ok":{"data":null,"done":false}})");
    // Looking each pointer up in the emptied answer shows that the escaped names lead back to the
    // places the blocks left.
    for (const auto &block : blocks)
        EXPECT_TRUE(answer[Json::json_pointer(block.pointer)].is_null()) << block.pointer;
}

TEST(AnswerBlocks, LeavesAnswersWithoutBlocksAlone)
{
    // No minimum is passed, so even the plain text stays inside the answer.
    for (Json answer : {Json(), Json(3), Json("text"), Json::array(), Json{{"ok", {{"a", {1, 2}}}}}}) {
        Json before = answer;
        EXPECT_TRUE(take_answer_blocks(answer).empty());
        EXPECT_EQ(answer, before);
    }
    // A block at the root has no parent: its pointer is empty and the whole answer becomes null.
    Json whole = Json::binary({1, 2});
    auto blocks = take_answer_blocks(whole);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pointer, "");
    EXPECT_TRUE(whole.is_null());
}

TEST(PageJsonText, WritesCarriedRecordsInTheirOwnKeyOrder)
{
    // The keys are deliberately out of alphabetical order; sorted, "done" would come before
    // "stage".
    OrderedJson record{{"stage", "install"}, {"message", "Installing \u00e9\n"}, {"progress", 0.1}, {"done", false},
                       {"error", nullptr}};
    // Carried records stand both as an object member and as an array item, so the writer has to
    // find them through either kind of container.
    Json answer = {{"ok", {{"zeta", 1}, {"record", keep_key_order(record)}, {"list", Json::array({keep_key_order({{"b", 1}, {"a", 2}}), 2})}}}};

    // The carried records are no byte blocks and stay where they are.
    Json taken = answer;
    EXPECT_TRUE(take_answer_blocks(taken).empty());
    EXPECT_EQ(taken, answer);

    // The outer keys come sorted ("list", "record", "zeta") while each record keeps its own order,
    // and the accented letter stays as UTF-8.
    EXPECT_EQ(page_json_text(answer, false),
              "{\"ok\":{\"list\":[{\"b\":1,\"a\":2},2],\"record\":"
              "{\"stage\":\"install\",\"message\":\"Installing \u00e9\\n\",\"progress\":0.1,\"done\":false,\"error\":null},"
              "\"zeta\":1}}");
    // Here the record is the root. In the raw literal the escape stays six plain characters, which
    // is what the ASCII form must contain.
    EXPECT_EQ(page_json_text(keep_key_order(record), true),
              R"({"stage":"install","message":"Installing \u00e9\n","progress":0.1,"done":false,"error":null})");
    // Anything else is written as Json writes it, and reads back as plain Json everywhere else.
    Json ordinary = {{"b", {1, "\xff"}}, {"a", nullptr}};
    EXPECT_EQ(page_json_text(ordinary, true), ordinary.dump(-1, ' ', true, Json::error_handler_t::replace));
    // `Json::parse` sorts the record's keys, so this compares the contents and not the order.
    EXPECT_EQ(plain_json(answer)["ok"]["record"], Json::parse(record.dump()));
    EXPECT_EQ(plain_json(answer)["ok"]["zeta"], 1);
}

TEST(AnswerBlocks, TakesLongTextsThatAreWellFormedUtf8)
{
    // These two lie on either side of the limit: 1024 bytes are taken, 1023 are not.
    const std::string long_ascii(min_text_block, 'a');
    const std::string just_short(min_text_block - 1, 'b');
    // Chinese, an emoji (four bytes) and a NUL inside: still well-formed.
    std::string long_mixed = std::string("知舟 🚀 \0 end", 16);
    // Sixteen bytes doubled six times make 1024, and adding whole copies never cuts a character.
    while (long_mixed.size() < min_text_block)
        long_mixed += long_mixed;
    struct Case {
        const char *name;
        std::string text;
        bool taken;
    };
    // The faulty texts all contain a run that reaches the limit by itself, so only their encoding
    // can keep them in the JSON.
    const Case cases[] = {
        {"at the limit", long_ascii, true},
        {"one byte short", just_short, false},
        {"mixed scripts", long_mixed, true},
        {"stray continuation byte", long_ascii + "\x80", false},
        {"cut off sequence", long_ascii + "\xE7\x9F", false},
        {"overlong slash", long_ascii + "\xC0\xAF", false},
        {"surrogate", long_ascii + "\xED\xA0\x80", false},
        {"past U+10FFFF", long_ascii + "\xF4\x90\x80\x80", false},
        {"last code point", long_ascii + "\xF4\x8F\xBF\xBF", true},
        // Long ASCII runs are read a word at a time: faults and characters anywhere inside a word.
        {"stray byte between ASCII runs", long_ascii + "abc\x80" + long_ascii, false},
        {"cut off sequence before ASCII", "abcde\xE7\x9F" + long_ascii, false},
        {"characters between ASCII runs", "abcde知" + long_ascii + "🚀xyz" + long_ascii + "é", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json answer = {{"ok", {{"html", c.text}, {"short", "s"}}}};
        auto blocks = take_answer_blocks(answer, min_text_block);
        // A refused text must stay in the answer byte for byte, as it would otherwise be lost.
        if (!c.taken) {
            EXPECT_TRUE(blocks.empty());
            EXPECT_EQ(answer["ok"]["html"], c.text);
            continue;
        }
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].pointer, "/ok/html");
        EXPECT_EQ(std::get<std::string>(blocks[0].content), c.text);
        EXPECT_EQ(answer.dump(), R"({"ok":{"html":null,"short":"s"}})");
    }
}

TEST(CallBlocks, PutsEachBlockWhereThePageMarkedIt)
{
    const std::string mark = "framework-block:1.2.3.4";
    Json message = Json::parse(R"({"cmd":"x","args":{"markdown":{"framework-block:1.2.3.4":1},
        "list":[{"framework-block:1.2.3.4":0},{"framework-block:1.2.3.4":7},{"other":0}],
        "two":{"framework-block:1.2.3.4":0,"more":1},"fake":{"framework-block:9":0}}})");
    // The lengths are given because of the NUL inside: six bytes for the two characters, one for
    // the NUL and one for "!".
    std::vector<BlockContent> blocks{Json::binary_t(std::vector<std::uint8_t>{0, 200}), std::string("知舟\0!", 8)};
    put_call_blocks(message, mark, blocks);
    const auto &args = message["args"];
    EXPECT_EQ(args["markdown"], std::string("知舟\0!", 8));
    // The kind of the stored block decides the kind of the value: block 0 comes back as binary,
    // block 1 as a string.
    ASSERT_TRUE(args["list"][0].is_binary());
    EXPECT_EQ(args["list"][0].get_binary(), bytes({0, 200}));
    // An index without a block, an object with more members and another mark are the page's own values.
    EXPECT_EQ(args["list"][1], Json::parse(R"({"framework-block:1.2.3.4":7})"));
    EXPECT_EQ(args["list"][2], Json::parse(R"({"other":0})"));
    EXPECT_EQ(args["two"], Json::parse(R"({"framework-block:1.2.3.4":0,"more":1})"));
    EXPECT_EQ(args["fake"], Json::parse(R"({"framework-block:9":0})"));
}

TEST(CallBlocks, UsesEachBlockOnceAndNeedsAMark)
{
    // Both marks name block 0. Members are visited in key order, so "a" gets the text and "b"
    // keeps its mark.
    const Json twice = Json::parse(R"({"a":{"m":0},"b":{"m":0}})");
    Json message = twice;
    std::vector<BlockContent> blocks{std::string("text")};
    put_call_blocks(message, "m", blocks);
    EXPECT_EQ(message["a"], "text");
    EXPECT_EQ(message["b"], Json::parse(R"({"m":0})"));

    Json unmarked = twice;
    // The first vector's text has been moved into `message`, so this call needs a block of its
    // own.
    std::vector<BlockContent> more{std::string("text")};
    put_call_blocks(unmarked, "", more);
    EXPECT_EQ(unmarked, twice);
}

}  // namespace
}  // namespace framework::bridge
