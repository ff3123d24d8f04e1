// Small engine pieces whose faults would be hard to see from outside.
#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/session_info.hpp"
#include "engine/text_diff.hpp"
#include "engine/utf8.hpp"
#include "server/access_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <vector>

using namespace fernwick;

TEST(Identifiers, HaveTheFormatAndSortByCreation)
{
    std::vector<std::string> ascending, descending;
    for (int i = 0; i < 5000; ++i) {
        ascending.push_back(ids::make("msg"));
        descending.push_back(ids::make("ses", ids::Order::Descending));
    }
    const std::regex format{"msg_[0-9a-f]{12}[0-9A-Za-z]{14}"};
    EXPECT_TRUE(std::regex_match(ascending.front(), format)) << ascending.front();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    EXPECT_EQ(std::adjacent_find(ascending.begin(), ascending.end()), ascending.end());
}

TEST(TextDiff, CountsAddedAndRemovedLines)
{
    struct Case {
        const char *before;
        const char *after;
        int additions;
        int deletions;
    };
    const Case cases[] = {
        {"", "a\nb\n", 2, 0},          {"a\nb\n", "", 0, 2},       {"a\nb\nc\n", "a\nB\nc\n", 1, 1},
        {"a\nb\nc\n", "a\nc\n", 0, 1}, {"same\n", "same\n", 0, 0}, {"x\ny\nz\n", "y\nz\nx\n", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.before} + " -> " + c.after);
        const auto counts = text_diff::count(c.before, c.after);
        EXPECT_EQ(counts.additions, c.additions);
        EXPECT_EQ(counts.deletions, c.deletions);
    }
}

TEST(Utf8, KeepsSplitSequencesAndReplacesBadBytes)
{
    std::string carry;
    const std::string word = "你好";
    EXPECT_EQ(utf8::take_valid(carry, word.data(), 4), "你");
    EXPECT_EQ(carry.size(), 1u);
    EXPECT_EQ(utf8::take_valid(carry, word.data() + 4, 2), "好");
    EXPECT_TRUE(carry.empty());
    const char bad[] = {'a', static_cast<char>(0xff), 'b'};
    EXPECT_EQ(utf8::take_valid(carry, bad, 3), "a\xEF\xBF\xBD"
                                               "b");
}

TEST(AccessPolicy, AcceptsOnlyLoopbackHosts)
{
    const auto policy = server::AccessPolicy::open();
    const std::pair<const char *, bool> cases[] = {
        {"127.0.0.1:4096", true}, {"localhost", true},  {"LOCALHOST:1", true},
        {"[::1]:80", true},       {"127.0.0.2", false}, {"example.com", false},
        {"[::1]evil", false},     {"", false},          {"localhost.example.com:80", false},
    };
    for (const auto &[host, allowed] : cases)
        EXPECT_EQ(policy.host_allowed(host), allowed) << host;
}

TEST(SessionRecord, WritesBackOnlyWhatChanged)
{
    const auto stored = nlohmann::json::parse(R"({
        "id": "ses_1", "directory": "/p", "title": "Old", "future": {"a": null},
        "time": {"created": 1, "updated": 2, "pinned": 3},
        "revert": {"messageID": "msg_1", "snapshot": "abc", "files": ["a"], "note": "x"}
    })");
    struct Case {
        const char *name;
        std::function<void(records::SessionInfo &)> change;
        std::function<void(nlohmann::json &)> expect;
    };
    const Case cases[] = {
        {"nothing changed", [](auto &) {}, [](auto &) {}},
        {"a plain field", [](auto &info) { info.title = "New"; }, [](auto &record) { record["title"] = "New"; }},
        {"a time member beside one the engine does not know",
         [](auto &info) {
             info.time.updated = 9;
             info.time.archived = 7;
         },
         [](auto &record) {
             record["time"]["updated"] = 9;
             record["time"]["archived"] = 7;
         }},
        {"an optional object taken away", [](auto &info) { info.revert.reset(); },
         [](auto &record) { record.erase("revert"); }},
        {"an optional object replaced: its empty fields stay absent",
         [](auto &info) {
             info.revert = records::SessionRevert{};
             info.revert->messageID = "msg_2";
         },
         [](auto &record) {
             record["revert"] = {{"messageID", "msg_2"}};
         }},
        {"an optional field set", [](auto &info) { info.parentID = "ses_0"; },
         [](auto &record) { record["parentID"] = "ses_0"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto info = records::read_session(stored);
        c.change(info);
        auto expected = stored;
        c.expect(expected);
        EXPECT_EQ(records::session_record(info), expected);
    }

    // A new record holds what was set and nothing for the fields left empty.
    records::SessionInfo fresh;
    fresh.id = "ses_2";
    fresh.title = "";
    fresh.time.created = 5;
    EXPECT_EQ(records::session_record(fresh), nlohmann::json::parse(R"({
        "id": "ses_2", "slug": "", "projectID": "", "directory": "", "title": "", "version": "",
        "time": {"created": 5, "updated": 0}
    })"));
}
