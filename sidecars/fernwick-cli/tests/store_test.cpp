// The session store on its own: listing a session's messages reads that session's parts only; the
// conversation kept in memory equals what the store holds after every kind of write, within its bounds.
#include "store/conversation_cache.hpp"
#include "store/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test declares it before the database, so on leaving the test the database is destroyed
// first and the folder is removed after it.
struct TempFolder {
    TempFolder()
    {
        // The random number together with the process id keeps test processes that run at the same
        // time out of each other's folder.
        path = fs::temp_directory_path() /
               ("fernwick-store-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        // With an error code the removal reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(Store, ListingASessionReadsOnlyItsOwnParts)
{
    TempFolder folder;
    auto opened = fernwick::Database::open(folder.path / "fernwick.db");
    ASSERT_TRUE(opened);
    // The first star takes the value out of the result, the second follows the pointer in it, so
    // `db` is valid as long as `opened` lives.
    auto &db = **opened;
    // Two sessions written at the same time: their message ids interleave.
    for (int i = 0; i < 50; ++i) {
        for (const char *session : {"ses_a", "ses_b"}) {
            char id[32];
            // `session + 4` skips "ses_", so turn 7 of ses_b becomes "msg_007_b". The three digits
            // make the order of the ids as text the same as the order of the numbers.
            std::snprintf(id, sizeof id, "msg_%03d_%s", i, session + 4);
            ASSERT_TRUE(db.put_message(
                {{"id", id}, {"sessionID", session}, {"role", "assistant"}, {"time", {{"created", i}}}}));
            // The other session is much heavier, 50 × 20 = 1000 parts against 50, so a listing
            // that strays into it shows at once in the counter.
            const int parts = std::string{session} == "ses_a" ? 1 : 20;
            for (int p = 0; p < parts; ++p)
                ASSERT_TRUE(db.put_part({{"id", std::string{"prt_"} + id + "_" + std::to_string(p)},
                                         {"messageID", id},
                                         {"sessionID", session},
                                         {"type", "text"},
                                         {"text", "x"}}));
        }
    }
    // Taken after the writes, so the difference further down counts the parts this one listing
    // reads.
    const auto before = db.parts_read();
    const auto listed = db.messages("ses_a", std::nullopt);
    ASSERT_EQ(listed.size(), 50u);
    for (const auto &item : listed) {
        // An assertion that stops the test, because the next line indexes the first part and must
        // not do so on an empty array.
        ASSERT_EQ(item["parts"].size(), 1u);
        EXPECT_EQ(item["parts"][0]["sessionID"], "ses_a");
    }
    EXPECT_EQ(db.parts_read() - before, 50u);

    // A limit picks the newest messages but keeps them oldest first: of 0 to 49 the last ten are
    // 40 to 49, so the front one is msg_040_b.
    const auto newest = db.messages("ses_b", 10);
    ASSERT_EQ(newest.size(), 10u);
    EXPECT_EQ(newest.front()["info"]["id"], "msg_040_b");
    EXPECT_EQ(newest.back()["parts"].size(), 20u);

    // The listing joined from the stored texts is the same list, whole and newest first.
    for (const char *session : {"ses_a", "ses_b"}) {
        // Both sides are compared as parsed JSON, so spacing and the order of keys in the stored
        // text make no difference.
        EXPECT_EQ(nlohmann::json::parse(*db.messages_text(session, std::nullopt)),
                  nlohmann::json(db.messages(session, std::nullopt)))
            << session;
        EXPECT_EQ(nlohmann::json::parse(*db.messages_text(session, 7)), nlohmann::json(db.messages(session, 7)))
            << session;
    }
    // A session nobody wrote to gives an empty array rather than an error, and a limit of 0 means
    // no messages, not "no limit".
    EXPECT_EQ(*db.messages_text("ses_none", std::nullopt), "[]");
    EXPECT_EQ(*db.messages_text("ses_b", 0), "[]");
}

TEST(Store, AListingReadInPiecesIsTheWholeList)
{
    TempFolder folder;
    auto opened = fernwick::Database::open(folder.path / "fernwick.db");
    ASSERT_TRUE(opened);
    auto &db = **opened;
    // An assertion that fails in here leaves the lambda, not the test, which is marked as failed
    // and goes on.
    auto add = [&](int i, int parts) {
        char id[32];
        std::snprintf(id, sizeof id, "msg_%03d", i);
        ASSERT_TRUE(db.put_message({{"id", id}, {"sessionID", "ses_a"}, {"role", "user"}, {"time", {{"created", i}}}}));
        // Text lengths run from 0 to 600 characters with `i % 7`, so the pieces end at uneven
        // places in the list.
        for (int p = 0; p < parts; ++p)
            ASSERT_TRUE(db.put_part({{"id", std::string{"prt_"} + id + "_" + std::to_string(p)},
                                     {"messageID", id},
                                     {"sessionID", "ses_a"},
                                     {"type", "text"},
                                     {"text", std::string(100 * (i % 7), 'x')}}));
    };
    for (int i = 0; i < 30; ++i)
        add(i, i % 4);  // some messages have no part

    // Budgets below one message (each piece still lists one), around a few and beyond the whole.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{500}, std::size_t{3000}, std::size_t{1} << 20}) {
        // The limits cover none at all, fewer messages than stored, exactly the 30 stored, and
        // more than there are.
        for (const std::optional<std::size_t> limit :
             {std::optional<std::size_t>{}, std::optional<std::size_t>{9}, std::optional<std::size_t>{30},
              std::optional<std::size_t>{99}}) {
            // The cursor carries the position from piece to piece and `text` collects them all; it
            // is parsed once the cursor is done, since one piece need not be valid JSON by itself.
            auto cursor = db.listing_start("ses_a", limit);
            std::string text;
            int pieces = 0;
            // The bound of 100 ends the loop if a cursor is never done; one message a piece needs
            // about 30 rounds.
            while (!cursor.done && pieces < 100) {
                ASSERT_TRUE(db.listing_piece(cursor, bytes, text));
                ++pieces;
            }
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json(db.messages("ses_a", limit)))
                << "pieces of " << bytes << " bytes, limit " << limit.value_or(0);
            if (bytes == 1) {  // one message a piece
                // A limit of 9 needs at least 9 pieces, and 99 is cut to the 30 stored. The check
                // is "at least", which leaves room for a piece that lists nothing more.
                EXPECT_GE(pieces, static_cast<int>(std::min<std::size_t>(limit.value_or(30), 30)));
            }
        }
    }

    // A message written between two pieces is listed when it comes after the last one listed.
    auto cursor = db.listing_start("ses_a", std::nullopt);
    std::string text;
    // A budget of one byte still lists one message, so 29 are left and the cursor cannot be done
    // yet.
    ASSERT_TRUE(db.listing_piece(cursor, 1, text));
    ASSERT_FALSE(cursor.done);
    // msg_030 sorts after every id so far, so the open cursor still has it ahead: 30 + 1 = 31
    // messages in the end.
    add(30, 2);
    while (!cursor.done)
        ASSERT_TRUE(db.listing_piece(cursor, 4000, text));
    const auto listed = nlohmann::json::parse(text);
    ASSERT_EQ(listed.size(), 31u);
    EXPECT_EQ(listed.back()["info"]["id"], "msg_030");
    EXPECT_EQ(listed.back()["parts"].size(), 2u);
}

nlohmann::json text_of(const std::vector<fernwick::StoredItem> &items)
{
    // Copies the JSON behind each item into one array, so conversations from two databases compare
    // by content and not by pointer.
    nlohmann::json out = nlohmann::json::array();
    for (const auto &item : items)
        out.push_back(*item);
    return out;
}

nlohmann::json part(const std::string &id, const std::string &message, const std::string &type,
                    const std::string &text = "x", const std::string &session = "ses_a")
{
    return {{"id", id}, {"messageID", message}, {"sessionID", session}, {"type", type}, {"text", text}};
}

TEST(Store, ConversationInMemoryFollowsEveryWrite)
{
    TempFolder folder;
    const auto file = folder.path / "fernwick.db";
    auto opened = fernwick::Database::open(file);
    ASSERT_TRUE(opened);
    auto &db = **opened;
    // What a store without memory reads from the file.
    const auto from_disk = [&](const std::string &session) {
        // A second database opened on the same file starts with nothing in memory, so its answer
        // comes from the stored records and serves as the measure for `db`.
        auto other = fernwick::Database::open(file);
        return text_of((**other).conversation(session));
    };
    auto message = [](const std::string &id, const std::string &role, const std::string &session = "ses_a") {
        return nlohmann::json{{"id", id}, {"sessionID", session}, {"role", role}, {"time", {{"created", 1}}}};
    };
    ASSERT_TRUE(db.put_message(message("msg_01", "user")));
    ASSERT_TRUE(db.put_part(part("prt_01", "msg_01", "text", "hello")));
    ASSERT_TRUE(db.put_message(message("msg_02", "assistant")));
    for (const auto &[id, type] : std::vector<std::pair<std::string, std::string>>{
             {"prt_02", "step-start"}, {"prt_03", "reasoning"}, {"prt_04", "text"}})
        ASSERT_TRUE(db.put_part(part(id, "msg_02", type)));
    ASSERT_TRUE(db.put_message(message("msg_b", "user", "ses_b")));

    // This first read brings the session into memory; the steps below then have something to keep
    // up to date.
    const auto first = text_of(db.conversation("ses_a"));
    ASSERT_EQ(first, from_disk("ses_a"));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1]["parts"].size(), 1u) << "step marks and reasoning are not part of a conversation";
    // Taken after the first read, so an unchanged count proves that the second one took no parts
    // from the file.
    const auto read = db.parts_read();
    EXPECT_EQ(text_of(db.conversation("ses_a")), first);
    EXPECT_EQ(db.parts_read(), read) << "a session in use is answered from memory";

    // `write` returns true when the step went as planned; for the batch that is meant to fail,
    // this means that it did fail.
    struct Step {
        const char *what;
        std::function<bool()> write;
    };
    // The steps build on each other and must keep their order. prt_035 sorts between prt_03 and
    // prt_04, so it has to be put in the middle, and a later step deletes it again. Deleting the
    // session comes last because it takes away what the others work on.
    const Step steps[] = {
        {"a streamed text grows",
         [&] { return static_cast<bool>(db.put_part(part("prt_04", "msg_02", "text", "grown text"))); }},
        {"a part arrives between two others",
         [&] { return static_cast<bool>(db.put_part(part("prt_035", "msg_02", "tool"))); }},
        {"a message is finished",
         [&] {
             // The id is the same as before, so this write replaces the stored message and must
             // leave its parts in place.
             auto finished = message("msg_02", "assistant");
             finished["finish"] = "stop";
             return static_cast<bool>(db.put_message(finished));
         }},
        {"a new turn",
         [&] {
             return db.put_message(message("msg_03", "user")) && db.put_part(part("prt_05", "msg_03", "file")) &&
                    db.put_part(part("prt_06", "msg_03", "agent"));
         }},
        {"a part of another session",
         [&] { return static_cast<bool>(db.put_part(part("prt_07", "msg_b", "text", "x", "ses_b"))); }},
        {"a part deleted", [&] { return static_cast<bool>(db.delete_part("prt_035")); }},
        {"a message deleted", [&] { return static_cast<bool>(db.delete_message("msg_01")); }},
        {"writes undone by a failed batch",
         [&] {
             // The put inside the batch succeeds; the error returned afterwards makes the batch
             // undo it. Memory must then show "grown text" again, as the file does, and not "never
             // kept".
             auto undone = db.batch([&]() -> fernwick::Result<fernwick::Ok> {
                 if (auto kept = db.put_part(part("prt_04", "msg_02", "text", "never kept")); !kept)
                     return kept;
                 return fernwick::ApiError{500, "StorageError", "refused"};
             });
             return !undone;
         }},
        {"the session deleted", [&] { return static_cast<bool>(db.delete_session("ses_a")); }},
    };
    for (const auto &step : steps) {
        ASSERT_TRUE(step.write()) << step.what;
        (void)db.conversation("ses_a");  // held again after a step that let it go
        // The read before this one has filled the memory again where needed, so a write that was
        // followed wrongly shows here as a difference from the file.
        EXPECT_EQ(text_of(db.conversation("ses_a")), from_disk("ses_a")) << step.what;
    }
    EXPECT_TRUE(db.conversation("ses_a").empty());
}

TEST(Store, ConversationMemoryKeepsToItsBounds)
{
    // At most 1000 bytes in all and 600 for one session; the sizes below are chosen around these
    // two numbers.
    fernwick::ConversationCache cache{1000, 600};
    auto read = [](const std::string &session, std::size_t bytes) {
        fernwick::ConversationCache::ReadMessage message;
        message.info = {{"id", "msg_1"}, {"sessionID", session}};
        // The cache counts the size it is told, not the length of the JSON, which lets the test
        // work with round numbers.
        message.info_bytes = bytes;
        return std::vector<fernwick::ConversationCache::ReadMessage>{message};
    };
    cache.fill("ses_a", read("ses_a", 500));
    cache.fill("ses_b", read("ses_b", 400));
    EXPECT_EQ(cache.sessions(), 2u);
    EXPECT_EQ(cache.bytes(), 900u);
    ASSERT_TRUE(cache.find("ses_a"));  // read last: ses_b is the older one now
    // 900 + 300 = 1200 is over the total of 1000, so one session has to go; without ses_b the rest
    // is 500 + 300 = 800.
    cache.fill("ses_c", read("ses_c", 300));
    EXPECT_TRUE(cache.find("ses_a"));
    EXPECT_FALSE(cache.find("ses_b")) << "the least recently read session goes first";
    EXPECT_TRUE(cache.find("ses_c"));
    EXPECT_EQ(cache.bytes(), 800u);

    // A session that outgrows its share is let go; one too large to begin with is never held.
    cache.part_written({{"id", "prt_1"}, {"messageID", "msg_1"}, {"sessionID", "ses_a"}, {"type", "text"}}, 200);
    // 500 + 200 = 700 is over the 600 for one session, so the whole session goes, not just the new
    // part, and 800 - 500 = 300 bytes stay.
    EXPECT_FALSE(cache.find("ses_a"));
    EXPECT_EQ(cache.bytes(), 300u);
    const auto items = cache.fill("ses_d", read("ses_d", 700));
    // The caller gets its conversation even when the cache does not keep it, and the sessions
    // already held are not pushed out for it.
    EXPECT_EQ(items.size(), 1u);
    EXPECT_FALSE(cache.find("ses_d"));
    EXPECT_EQ(cache.bytes(), 300u);

    // A record whose id cannot be read is answered but not held: its writes could not be followed.
    auto unnamed = read("ses_e", 10);
    unnamed[0].info.erase("id");
    EXPECT_EQ(cache.fill("ses_e", std::move(unnamed)).size(), 1u);
    EXPECT_FALSE(cache.find("ses_e"));
    EXPECT_EQ(cache.bytes(), 300u);
}

}  // namespace
