// Small engine pieces whose faults would be hard to see from outside.
#include "engine/ids.hpp"
#include "engine/message_info.hpp"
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

// Checks small engine pieces by calling them directly: identifiers, line counts of a diff, split
// UTF-8, the host check, and the conversion of stored records. The record tests share one path:
// JSON text is parsed, read into a struct, perhaps changed there, written back, and compared with
// the stored record on which the same change was made by hand. A field that no struct knows
// therefore has to survive the round trip. Session records are compared as JSON values, while
// message and part records are compared as dumped text, where 0 and 0.0 differ.
TEST(Identifiers, HaveTheFormatAndSortByCreation)
{
    std::vector<std::string> ascending, descending;
    // The two kinds are made in turn, so each list has to keep its order although a call for the
    // opposite order falls between any two of its own.
    for (int i = 0; i < 5000; ++i) {
        ascending.push_back(ids::make("msg"));
        descending.push_back(ids::make("ses", ids::Order::Descending));
    }
    // The match covers the whole id: the prefix with its underscore, 12 lowercase hex digits and
    // 14 letters or digits, 30 characters in all.
    const std::regex format{"msg_[0-9a-f]{12}[0-9A-Za-z]{14}"};
    EXPECT_TRUE(std::regex_match(ascending.front(), format)) << ascending.front();
    // Strings compare byte by byte, so sorting ids as plain text has to give the order in which
    // they were made. Equal neighbours also pass as sorted, which is why duplicates get their own
    // check below.
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    // Read from the back, the descending ids have to rise: the one made last is the smallest.
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    // In a sorted list equal ids lie side by side, so comparing neighbours is enough to find a
    // duplicate.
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
    // A changed line counts once on each side, so b turned into B gives 1 and 1. Empty text has no
    // lines, not one empty line. In the last case x moves from the top to the bottom: y and z are
    // kept, which leaves one line removed and one added, where comparing line by line at equal
    // positions would give 3 and 3.
    const Case cases[] = {
        {"", "a\nb\n", 2, 0},          {"a\nb\n", "", 0, 2},       {"a\nb\nc\n", "a\nB\nc\n", 1, 1},
        {"a\nb\nc\n", "a\nc\n", 0, 1}, {"same\n", "same\n", 0, 0}, {"x\ny\nz\n", "y\nz\nx\n", 1, 1},
    };
    for (const auto &c : cases) {
        // Names the failing case. The first operand is made a std::string because two character
        // pointers cannot be joined with +.
        SCOPED_TRACE(std::string{c.before} + " -> " + c.after);
        const auto counts = text_diff::count(c.before, c.after);
        EXPECT_EQ(counts.additions, c.additions);
        EXPECT_EQ(counts.deletions, c.deletions);
    }
}

TEST(Utf8, KeepsSplitSequencesAndReplacesBadBytes)
{
    // The caller keeps the carry between calls; it holds the bytes of a character whose end has
    // not arrived yet.
    std::string carry;
    const std::string word = "你好";
    // Each of the two characters takes three bytes, so four bytes are the whole first character
    // and the first byte of the second. Only the complete one is returned, and the single byte
    // left over waits in the carry.
    EXPECT_EQ(utf8::take_valid(carry, word.data(), 4), "你");
    EXPECT_EQ(carry.size(), 1u);
    // The remaining two bytes are not valid alone. Joined with the carried byte they form the
    // second character, and the carry is empty again.
    EXPECT_EQ(utf8::take_valid(carry, word.data() + 4, 2), "好");
    EXPECT_TRUE(carry.empty());
    // The byte 0xff cannot occur anywhere in UTF-8, so no later input could complete it. It has to
    // be replaced at once instead of being carried.
    const char bad[] = {'a', static_cast<char>(0xff), 'b'};
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split because a hex
    // escape takes in every hex digit that follows it, and b is one.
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
    // Besides ordinary fields the record has extras at three levels: "future" at the top, with a
    // null inside, "pinned" in the time and "note" in the revert.
    const auto stored = nlohmann::json::parse(R"({
        "id": "ses_1", "directory": "/p", "title": "Old", "future": {"a": null},
        "time": {"created": 1, "updated": 2, "pinned": 3},
        "revert": {"messageID": "msg_1", "snapshot": "abc", "files": ["a"], "note": "x"}
    })");
    // Each case makes one change twice, on the struct and on the JSON, so the two functions have
    // to be kept in step.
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
             // One member is overwritten and one is added. The expected record starts as a copy of
             // the stored one, so "pinned" has to be there still with its 3.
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
             // A fresh struct replaces the old one, so nothing of the stored object may come back:
             // the snapshot, the files and the note all go. Editing members in place, as the time
             // case does, keeps the unknown ones.
             info.revert = records::SessionRevert{};
             info.revert->messageID = "msg_2";
         },
         [](auto &record) {
             // Assigns the whole object, so the old members vanish from the expected record too.
             record["revert"] = {{"messageID", "msg_2"}};
         }},
        {"an optional field set", [](auto &info) { info.parentID = "ses_0"; },
         [](auto &record) { record["parentID"] = "ses_0"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for every case, so that changes do not add up from one case to the next.
        auto info = records::read_session(stored);
        c.change(info);
        auto expected = stored;
        c.expect(expected);
        EXPECT_EQ(records::session_record(info), expected);
    }

    // A new record holds what was set and nothing for the fields left empty.
    records::SessionInfo fresh;
    // Slug, project, directory and version are never set here and are still written, as empty
    // strings, and the updated time is written as 0. Fields such as the parent, the revert and the
    // archived time are left out when empty.
    fresh.id = "ses_2";
    fresh.title = "";
    fresh.time.created = 5;
    EXPECT_EQ(records::session_record(fresh), nlohmann::json::parse(R"({
        "id": "ses_2", "slug": "", "projectID": "", "directory": "", "title": "", "version": "",
        "time": {"created": 5, "updated": 0}
    })"));
}

// Stored records come back as they were stored, whatever of them the structs know; a change writes
// only what changed.
TEST(MessageRecords, ComeBackAsStored)
{
    // The same member may differ in type between roles: "summary" is an object on the user message
    // and a plain true on the assistant's. The third message has few fields, which shows that none
    // are made up on the way back.
    const char *messages[] = {
        R"({"id": "msg_1", "sessionID": "ses_1", "role": "user", "time": {"created": 1},
            "agent": "build", "model": {"providerID": "p", "modelID": "m", "extra": 1},
            "tools": {"bash": false}, "summary": {"title": "t", "diffs": []}, "future": [1, null]})",
        R"({"id": "msg_2", "sessionID": "ses_1", "role": "assistant", "parentID": "msg_1",
            "time": {"created": 2, "completed": 3, "first": 2.5}, "modelID": "m", "providerID": "p",
            "mode": "build", "agent": "build", "path": {"cwd": "/p", "root": "/p"}, "summary": true,
            "cost": 0, "tokens": {"input": 1, "output": 2, "reasoning": 0, "cache": {"read": 0, "write": 0}},
            "error": {"name": "APIError", "data": {"message": "x", "statusCode": 500}}, "finish": "stop"})",
        R"({"id": "msg_3", "sessionID": "ses_1", "role": "assistant", "time": {"created": 4}, "cost": 0.25})",
    };
    for (const char *text : messages) {
        SCOPED_TRACE(text);
        const auto stored = nlohmann::json::parse(text);
        const auto record = records::message_record(records::read_message(stored));
        // Comparing the text is stricter than comparing values: a cost stored as 0 must not come
        // back as 0.0, though the two are equal as JSON numbers. The order of keys in the literals
        // above does not matter, because nlohmann::json sorts them.
        EXPECT_EQ(record.dump(), stored.dump());
    }

    // A table of the part kinds: those the structs read, and others whose fields they do not know.
    const char *parts[] = {
        R"({"id": "prt_1", "sessionID": "s", "messageID": "m", "type": "text", "text": "hi",
            "synthetic": true, "time": {"start": 1, "end": 2}, "metadata": {"k": null}})",
        R"({"id": "prt_2", "sessionID": "s", "messageID": "m", "type": "reasoning", "text": "", "time": {"start": 1}})",
        R"({"id": "prt_3", "sessionID": "s", "messageID": "m", "type": "tool", "callID": "c", "tool": "read",
            "state": {"status": "pending", "input": {}, "raw": ""}})",
        R"({"id": "prt_4", "sessionID": "s", "messageID": "m", "type": "tool", "callID": "c", "tool": "bash",
            "state": {"status": "completed", "input": {"command": "ls", "n": null}, "output": "a\n", "title": "ls",
                      "metadata": {"exit": 0}, "time": {"start": 1, "end": 2, "compacted": 3},
                      "attachments": [{"type": "file"}]}})",
        R"({"id": "prt_5", "sessionID": "s", "messageID": "m", "type": "tool", "callID": "c", "tool": "x",
            "state": {"status": "error", "input": {}, "error": "boom", "time": {"start": 1, "end": 2}}})",
        R"({"id": "prt_6", "sessionID": "s", "messageID": "m", "type": "step-start", "snapshot": "abc"})",
        R"({"id": "prt_7", "sessionID": "s", "messageID": "m", "type": "step-finish", "reason": "stop", "cost": 0,
            "tokens": {"input": 0, "output": 0, "reasoning": 0, "cache": {"read": 0, "write": 0}}})",
        R"({"id": "prt_8", "sessionID": "s", "messageID": "m", "type": "file", "mime": "text/plain",
            "url": "file:///a", "filename": "a", "source": {"type": "file", "path": "a"}})",
        R"({"id": "prt_9", "sessionID": "s", "messageID": "m", "type": "compaction", "auto": false})",
        R"({"id": "prt_10", "sessionID": "s", "messageID": "m", "type": "patch", "hash": "h", "files": ["a"]})",
    };
    for (const char *text : parts) {
        SCOPED_TRACE(text);
        const auto stored = nlohmann::json::parse(text);
        // Nulls inside free-form data, such as the "n" of a tool's input, have to come back as
        // nulls, and an empty text or input has to stay present. File, compaction and patch parts
        // go through the general reader here; their own structs are tested further down.
        EXPECT_EQ(records::part_record(records::read_part(stored)).dump(), stored.dump());
    }
}

TEST(MessageRecords, WriteBackOnlyWhatChanged)
{
    // Extras sit at the top, in the time and two levels down, as "x" in the token cache.
    const auto message = nlohmann::json::parse(R"({
        "id": "msg_2", "sessionID": "ses_1", "role": "assistant", "time": {"created": 2, "first": 3},
        "cost": 0, "tokens": {"input": 1, "output": 2, "reasoning": 0, "cache": {"read": 0, "write": 0, "x": 1}},
        "future": "kept"
    })");
    struct MessageCase {
        const char *name;
        std::function<void(records::MessageInfo &)> change;
        std::function<void(nlohmann::json &)> expect;
    };
    const MessageCase message_cases[] = {
        {"a time member beside one the engine does not know", [](auto &info) { info.time.completed = 9; },
         [](auto &record) { record["time"]["completed"] = 9; }},
        {"an error set, then a finish",
         [](auto &info) {
             // The stored message has neither an error nor a finish, so both have to appear as new
             // top-level fields.
             info.error = {{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}};
             info.finish = "stop";
         },
         [](auto &record) {
             record["error"] = {{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}};
             record["finish"] = "stop";
         }},
        {"tokens counted: the member the engine does not know stays",
         [](auto &info) {
             // The arrow relies on the stored message having tokens. Only two counts change; the
             // input count and the cache's "x" have to stay as they were.
             info.tokens->output = 5;
             info.tokens->cache.read = 7;
         },
         [](auto &record) {
             record["tokens"]["output"] = 5;
             record["tokens"]["cache"]["read"] = 7;
         }},
        {"the cost as a fraction", [](auto &info) { info.cost = 0.5; }, [](auto &record) { record["cost"] = 0.5; }},
    };
    for (const auto &c : message_cases) {
        SCOPED_TRACE(c.name);
        auto info = records::read_message(message);
        c.change(info);
        auto expected = message;
        c.expect(expected);
        EXPECT_EQ(records::message_record(info).dump(), expected.dump());
    }

    // A tool call that is still pending. Its raw text is an unfinished piece of JSON, kept as a
    // string and not parsed, and both the state and the part have an extra member.
    const auto part = nlohmann::json::parse(R"({
        "id": "prt_1", "sessionID": "s", "messageID": "m", "type": "tool", "callID": "c", "tool": "bash",
        "state": {"status": "pending", "input": {"a": null}, "raw": "{", "later": 1}, "future": 2
    })");
    struct PartCase {
        const char *name;
        std::function<void(records::Part &)> change;
        std::function<void(nlohmann::json &)> expect;
    };
    const PartCase part_cases[] = {
        {"the call runs: the raw text goes, the input is replaced whole",
         [](auto &p) {
             p.state->status = "running";
             // An emptied optional has to take its key out of the record, not leave a null behind.
             p.state->raw.reset();
             // The input is the tool's own data, so it is replaced and not merged: the stored "a"
             // has to go. The state around it is updated member by member, so "later" stays.
             p.state->input = {{"b", 1}};
             // The stored state has no time, so one has to be created before its start can be set.
             // Its end stays empty and is therefore not written.
             p.state->time = records::PartTime{};
             p.state->time->start = 5;
         },
         [](auto &record) {
             record["state"]["status"] = "running";
             record["state"].erase("raw");
             record["state"]["input"] = {{"b", 1}};
             record["state"]["time"] = {{"start", 5}};
         }},
        {"the call ends with an error",
         [](auto &p) {
             // Nothing is cleared here, so the raw text and the input stay in the record beside
             // the error.
             p.state->status = "error";
             p.state->error = "Interrupted";
         },
         [](auto &record) {
             record["state"]["status"] = "error";
             record["state"]["error"] = "Interrupted";
         }},
    };
    for (const auto &c : part_cases) {
        SCOPED_TRACE(c.name);
        auto p = records::read_part(part);
        c.change(p);
        auto expected = part;
        c.expect(expected);
        EXPECT_EQ(records::part_record(p).dump(), expected.dump());
    }

    // A new record holds what was set and nothing for the fields left empty.
    records::Part fresh;
    fresh.id = "prt_2";
    fresh.sessionID = "s";
    fresh.messageID = "m";
    fresh.type = "step-finish";
    fresh.reason = "stop";
    // A cost of zero is set, not empty, so it is written, and as 0 without a fraction. The message
    // case above expects 0.5 to keep its fraction.
    fresh.cost = 0;
    // Default tokens are written with all their zeros, the nested cache included: a value that is
    // set but zero differs from one that is absent.
    fresh.tokens = records::Tokens{};
    EXPECT_EQ(records::part_record(fresh).dump(), nlohmann::json::parse(R"({
        "id": "prt_2", "sessionID": "s", "messageID": "m", "type": "step-finish", "reason": "stop", "cost": 0,
        "tokens": {"input": 0, "output": 0, "reasoning": 0, "cache": {"read": 0, "write": 0}}
    })")
                                                      .dump());
}

TEST(MessageRecords, AFieldOfTheWrongTypeIsRefused)
{
    // The wrong type sits at a different place each time: the id, the text, and the status inside
    // a tool's state.
    const char *records_of_wrong_type[] = {
        R"({"id": 1, "sessionID": "s", "messageID": "m", "type": "text"})",
        R"({"id": "p", "sessionID": "s", "messageID": "m", "type": "text", "text": 5})",
        R"({"id": "p", "sessionID": "s", "messageID": "m", "type": "tool", "state": {"status": []}})",
    };
    // The parsing happens inside the check, and a parse error is also an
    // nlohmann::json::exception. A text added here has to be well-formed JSON, or the case passes
    // without reaching the reader.
    for (const char *text : records_of_wrong_type)
        EXPECT_THROW(records::read_part(nlohmann::json::parse(text)), nlohmann::json::exception) << text;
}

namespace {

// A stored part of a kind with a struct of its own: read through it and written back as is, and with
// one change made.
struct PartKindCase {
    const char *name;
    const char *stored;
    // Takes and returns plain JSON, which hides the struct's type, so cases for different part
    // structs fit into one array.
    std::function<nlohmann::json(const nlohmann::json &)> written_back;
    // Like the function above, but makes the change on the struct between reading and writing.
    std::function<nlohmann::json(const nlohmann::json &)> changed;
    std::function<void(nlohmann::json &)> expect;  // the change, made on the stored record
};

// The type_identity_t keeps "change" out of template deduction, so T is settled without it and a
// lambda converts to the function pointer. Only a lambda without captures can do that.
template <typename T>
PartKindCase part_kind_case(const char *name, const char *stored, T (*read)(const nlohmann::json &),
                            std::type_identity_t<void (*)(T &)> change, std::function<void(nlohmann::json &)> expect)
{
    // Both closures capture the function pointers by value, because they are called long after
    // this function has returned.
    return {name, stored, [read](const nlohmann::json &record) { return records::part_record(read(record)); },
            [read, change](const nlohmann::json &record) {
                auto part = read(record);
                change(part);
                return records::part_record(part);
            },
            std::move(expect)};
}

}  // namespace

// File, patch, agent, subtask and compaction parts: each with a field the engine does not know and an
// optional one left out comes back as stored, and a change writes that field under its stored name
// and leaves the rest, members of a source the engine does not know among them.
TEST(MessageRecords, EachPartKindComesBackAsStored)
{
    // The third entry is used again by its index after the loop, so an entry put in front of it
    // would move that check to another record. The two patches without a usable "from" differ on
    // purpose: an absent one stays absent, and one stored as null comes back as null.
    const PartKindCase cases[] = {
        part_kind_case<records::FilePart>(
            "file from a symbol, no filename",
            R"({"id": "prt_1", "sessionID": "s", "messageID": "m", "type": "file", "mime": "text/plain",
                "url": "file:///p/a.ts?start=2&end=4", "future": [1, null],
                "source": {"type": "symbol", "path": "a.ts", "name": "f", "kind": 12,
                           "range": {"start": {"line": 1}}, "text": {"value": "@f", "start": 0, "end": 2, "x": 1}}})",
            records::read_file_part,
            [](records::FilePart &part) {
                // Reaches through two optional levels, which the stored text above has to provide.
                // The symbol's name, kind and range and the extra "x" have to stay untouched.
                part.source->path = "b.ts";
                part.source->text->end = 3;
                // The stored part has no filename, so this adds a key, while the two lines before
                // it overwrite existing ones.
                part.filename = "b.ts";
            },
            [](nlohmann::json &record) {
                record["source"]["path"] = "b.ts";
                record["source"]["text"]["end"] = 3;
                record["filename"] = "b.ts";
            }),
        part_kind_case<records::FilePart>(
            "file as a data URL, no source",
            R"({"id": "prt_2", "sessionID": "s", "messageID": "m", "type": "file", "mime": "image/png",
                "url": "data:image/png;base64,AA==", "filename": "a.png", "future": {"k": null}})",
            records::read_file_part, [](records::FilePart &part) { part.filename.reset(); },
            [](nlohmann::json &record) { record.erase("filename"); }),
        part_kind_case<records::PatchPart>(
            "patch without a from, a file that is not a string",
            R"({"id": "prt_3", "sessionID": "s", "messageID": "m", "type": "patch", "hash": "t2",
                "files": ["a", 3, "b"], "future": true})",
            records::read_patch_part, [](records::PatchPart &part) { part.from = "t1"; },
            [](nlohmann::json &record) { record["from"] = "t1"; }),
        part_kind_case<records::PatchPart>(
            "patch whose from a client wrote as null",
            R"({"id": "prt_9", "sessionID": "s", "messageID": "m", "type": "patch", "from": null, "hash": "t2",
                "files": ["a"]})",
            records::read_patch_part, [](records::PatchPart &part) { part.hash = "t3"; },
            [](nlohmann::json &record) { record["hash"] = "t3"; }),
        part_kind_case<records::AgentPart>(
            "agent named in the prompt",
            R"({"id": "prt_4", "sessionID": "s", "messageID": "m", "type": "agent", "name": "plan",
                "source": {"value": "@plan", "start": 0, "end": 5, "x": 1}, "future": 1})",
            records::read_agent_part,
            [](records::AgentPart &part) {
                part.name = "build";
                // Changes one member of the source; its value, its end and the extra "x" remain.
                part.source->start = 1;
            },
            [](nlohmann::json &record) {
                record["name"] = "build";
                record["source"]["start"] = 1;
            }),
        part_kind_case<records::AgentPart>(
            "agent without a source",
            R"({"id": "prt_5", "sessionID": "s", "messageID": "m", "type": "agent", "name": "plan"})",
            records::read_agent_part,
            [](records::AgentPart &part) {
                // The members are given in the order value, start, end. "@plan" has five
                // characters, so 0 to 5 spans all of it.
                part.source = records::PartSourceText{"@plan", 0, 5};
            },
            [](nlohmann::json &record) {
                record["source"] = {{"value", "@plan"}, {"start", 0}, {"end", 5}};
            }),
        part_kind_case<records::SubtaskPart>(
            "subtask with a model the struct does not know",
            R"({"id": "prt_6", "sessionID": "s", "messageID": "m", "type": "subtask", "prompt": "p",
                "description": "d", "agent": "general", "model": {"providerID": "x", "modelID": "y"}})",
            records::read_subtask_part, [](records::SubtaskPart &part) { part.description = "e"; },
            [](nlohmann::json &record) { record["description"] = "e"; }),
        part_kind_case<records::CompactionPart>(
            "compaction made by the engine",
            R"({"id": "prt_7", "sessionID": "s", "messageID": "m", "type": "compaction", "auto": true,
                "future": 1})",
            records::read_compaction_part, [](records::CompactionPart &part) { part.automatic = false; },
            [](nlohmann::json &record) { record["auto"] = false; }),
        part_kind_case<records::CompactionPart>(
            "compaction without its flag",
            R"({"id": "prt_8", "sessionID": "s", "messageID": "m", "type": "compaction"})",
            records::read_compaction_part, [](records::CompactionPart &part) { part.automatic = true; },
            [](nlohmann::json &record) { record["auto"] = true; }),
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = nlohmann::json::parse(c.stored);
        EXPECT_EQ(c.written_back(stored).dump(), stored.dump());
        auto expected = stored;
        c.expect(expected);
        // Reads the stored record again, so the round trip checked before has no effect on this
        // one.
        EXPECT_EQ(c.changed(stored).dump(), expected.dump());
    }

    // Only the paths that are strings are read from a patch.
    EXPECT_EQ(records::read_patch_part(nlohmann::json::parse(cases[2].stored)).paths(),
              (std::vector<std::string>{"a", "b"}));

    // New parts, as the engine stores a request to summarise and a step's changed files.
    records::CompactionPart request;
    // The automatic flag is not set here and is still written as false. A stored compaction
    // without the flag is different: it comes back without it, as the last case of the table
    // shows.
    request.id = "prt_9";
    request.sessionID = "s";
    request.messageID = "m";
    // The expected text is compared as it stands, so its keys have to be in alphabetical order,
    // the order in which nlohmann::json writes them.
    EXPECT_EQ(records::part_record(request).dump(),
              R"({"auto":false,"id":"prt_9","messageID":"m","sessionID":"s","type":"compaction"})");
    records::PatchPart patch;
    patch.id = "prt_10";
    patch.sessionID = "s";
    patch.messageID = "m";
    patch.from = "t1";
    patch.hash = "t2";
    // The files are set from strings here, but a stored list may have other values too, such as
    // the 3 in the table. Those are written back, and paths() leaves them out.
    patch.files = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(
        records::part_record(patch).dump(),
        R"({"files":["a","b"],"from":"t1","hash":"t2","id":"prt_10","messageID":"m","sessionID":"s","type":"patch"})");
}
