/*
 * Checks the IM status reader and writer through their public functions only. The reader tests
 * feed JSON text to read_status and look first at whether it yields a value, then at which field
 * each value lands in. The writer tests compare write_status output with exact text, and one of
 * them reads that text back to show that a message survives the round trip. Most inputs come from
 * one helper that builds a full six-platform record, so a case spells out just the part that
 * differs. A last test covers the platform name check.
 */
#include "im/status.hpp"

#include <gtest/gtest.h>

namespace velmor::im {
namespace {

// Builds the object form of a record. Both parameters are raw JSON spliced in without quoting, so
// "null" gives a JSON null and a text must bring its own quotes. The first value is repeated for
// five platforms and the second goes to weixin alone, which lets a case spoil either five entries
// or just one.
std::string all_six(const std::string &platform_value, const std::string &weixin_value)
{
    return R"({"dingtalk":)" + platform_value + R"(,"feishu":)" + platform_value + R"(,"telegram":)" + platform_value +
           R"(,"discord":)" + platform_value + R"(,"nim":)" + platform_value + R"(,"weixin":)" + weixin_value + "}";
}

const std::string off = R"({"connected":false})";

TEST(StatusReader, AcceptsOnlyValidStatuses)
{
    struct Case {
        const char *name;
        std::string body;
        bool valid;
    };
    const Case cases[] = {
        {"only connected in every platform", all_six(off, off), true},
        {"white space around the value", " \t\r\n" + all_six(off, off) + "\n ", true},
        {"keys in any order and a seventh platform",
         R"({"weixin":{"connected":true},"slack":{"x":[1,{"y":2}]},"nim":{"connected":false},"discord":{"connected":false},)"
         R"("telegram":{"connected":false},"feishu":{"connected":false},"dingtalk":{"connected":false}})",
         true},
        {"extra keys inside a platform", all_six(R"({"connected":false,"pid":7,"extra":{"a":null}})", off), true},
        {"texts and nulls", all_six(R"({"connected":true,"started_at":"2026-01-01","last_error":null})", off), true},
        {"positional platform", all_six(R"([true,"t",null])", off), true},
        {"positional record", "[" + off + "," + off + "," + off + "," + off + "," + off + ",[false,null,null]]", true},
        {"escaped key", all_six(off, off).replace(1, 10, R"("ding\u0074alk")"), true},
        {"empty body", "", false},
        {"trailing text", all_six(off, off) + "x", false},
        {"two values", all_six(off, off) + " {}", false},
        {"not an object", "true", false},
        {"weixin missing", R"({"dingtalk":{"connected":false},"feishu":{"connected":false},"telegram":{"connected":false},)"
                           R"("discord":{"connected":false},"nim":{"connected":false}})",
         false},
        {"feishu twice", all_six(off, off).replace(1, 0, R"("feishu":{"connected":true},)"), false},
        {"connected twice inside a platform", all_six(R"({"connected":false,"connected":true})", off), false},
        {"a skipped key twice", all_six(off, off).replace(1, 0, R"("x":1,"x":2,)"), false},
        {"connected missing", all_six(R"({"started_at":null})", off), false},
        {"connected is 1", all_six(R"({"connected":1})", off), false},
        {"connected is a text", all_six(R"({"connected":"true"})", off), false},
        {"connected is null", all_six(R"({"connected":null})", off), false},
        {"started_at is a number", all_six(R"({"connected":false,"started_at":5})", off), false},
        {"last_error is an object", all_six(off, R"({"connected":false,"last_error":{}})"), false},
        {"platform is a text", all_six(off, R"("on")"), false},
        {"platform is null", all_six(off, "null"), false},
        {"positional platform too short", all_six(R"([true,null])", off), false},
        {"positional platform with a number", all_six(R"([true,1,null])", off), false},
        {"positional record of five", "[" + off + "," + off + "," + off + "," + off + "," + off + "]", false},
        {"bad UTF-8 in a text", all_six(off, "{\"connected\":false,\"last_error\":\"\xff\"}"), false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each wrong case with its
    // name and body.
    for (const auto &c : cases)
        EXPECT_EQ(read_status(c.body).has_value(), c.valid) << c.name << ": " << c.body;
}

TEST(StatusReader, KeepsEveryFieldOfItsPlatform)
{
    // Object and positional forms are mixed in one record. The feishu array stands for connected,
    // started_at and last_error in that order, so "f-err" in third place must come out as
    // last_error. Distinct texts per platform make a swapped field visible.
    auto body = R"({"dingtalk":{"connected":true,"started_at":"d","last_error":null},"feishu":[false,null,"f-err"],)"
                R"("telegram":{"connected":false,"started_at":"t"},"discord":{"connected":true,"last_error":"x\ny"},)"
                R"("nim":{"connected":false,"started_at":null},"weixin":{"connected":true,"started_at":"w\u00e9"}})";
    auto status = read_status(body);
    // ASSERT ends the test here, since the lines below dereference the result.
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->dingtalk.connected);
    EXPECT_EQ(status->dingtalk.started_at, "d");
    EXPECT_EQ(status->dingtalk.last_error, std::nullopt);
    EXPECT_FALSE(status->feishu.connected);
    EXPECT_EQ(status->feishu.last_error, "f-err");
    EXPECT_EQ(status->telegram.started_at, "t");
    // The body is a raw literal, so the reader receives a backslash and an n and must turn them
    // into one newline character.
    EXPECT_EQ(status->discord.last_error, "x\ny");
    EXPECT_FALSE(status->nim.connected);
    EXPECT_EQ(status->nim.started_at, std::nullopt);
    EXPECT_EQ(status->weixin.started_at, "w\xc3\xa9");
}

TEST(StatusWriter, WritesEveryFieldInDeclaredOrder)
{
    // The weixin value has an unknown key and no started_at or last_error. The output must drop
    // the first and write the other two as null, so absent and null end up alike.
    auto status = read_status(all_six(off, R"({"connected":true,"extra":1})"));
    ASSERT_TRUE(status);
    EXPECT_EQ(write_status(*status),
              R"({"dingtalk":{"connected":false,"started_at":null,"last_error":null},)"
              R"("feishu":{"connected":false,"started_at":null,"last_error":null},)"
              R"("telegram":{"connected":false,"started_at":null,"last_error":null},)"
              R"("discord":{"connected":false,"started_at":null,"last_error":null},)"
              R"("nim":{"connected":false,"started_at":null,"last_error":null},)"
              R"("weixin":{"connected":true,"started_at":null,"last_error":null}})");
}

TEST(StatusWriter, EscapesTexts)
{
    IMGatewayStatus status;
    status.weixin.last_error = "line\nbreak \"quoted\" \\ \x01 \t\b\f\r é";
    auto text = write_status(status);
    EXPECT_NE(text.find(R"("last_error":"line\nbreak \"quoted\" \\ \u0001 \t\b\f\r é"})"), std::string::npos) << text;
    // Reading the text back proves that the escapes mean the same to the reader as to the writer.
    auto again = read_status(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->weixin.last_error, status.weixin.last_error);
}

TEST(Platforms, OnlyTheSixAreKnown)
{
    for (auto name : platform_names)
        EXPECT_TRUE(is_known_platform(name));
    // Near misses that must fail: the match is on the whole name and its case, so an added slash,
    // path, query or blank is enough to refuse it.
    for (const char *name : {"", "Weixin", "slack", "weixin/", "../im", "weixin?x=1", "we xin"})
        EXPECT_FALSE(is_known_platform(name)) << name;
}

}  // namespace
}  // namespace velmor::im
