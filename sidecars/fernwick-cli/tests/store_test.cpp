// The session store on its own: listing a session's messages reads that session's parts only.
#include "store/database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    TempFolder()
    {
        path = fs::temp_directory_path() / ("fernwick-store-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempFolder()
    {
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
    auto &db = **opened;
    // Two sessions written at the same time: their message ids interleave.
    for (int i = 0; i < 50; ++i) {
        for (const char *session : {"ses_a", "ses_b"}) {
            char id[32];
            std::snprintf(id, sizeof id, "msg_%03d_%s", i, session + 4);
            ASSERT_TRUE(db.put_message({{"id", id}, {"sessionID", session}, {"role", "assistant"}, {"time", {{"created", i}}}}));
            const int parts = std::string{session} == "ses_a" ? 1 : 20;
            for (int p = 0; p < parts; ++p)
                ASSERT_TRUE(db.put_part({{"id", std::string{"prt_"} + id + "_" + std::to_string(p)}, {"messageID", id}, {"sessionID", session},
                                         {"type", "text"}, {"text", "x"}}));
        }
    }
    const auto before = db.parts_read();
    const auto listed = db.messages("ses_a", std::nullopt);
    ASSERT_EQ(listed.size(), 50u);
    for (const auto &item : listed) {
        ASSERT_EQ(item["parts"].size(), 1u);
        EXPECT_EQ(item["parts"][0]["sessionID"], "ses_a");
    }
    EXPECT_EQ(db.parts_read() - before, 50u);

    const auto newest = db.messages("ses_b", 10);
    ASSERT_EQ(newest.size(), 10u);
    EXPECT_EQ(newest.front()["info"]["id"], "msg_040_b");
    EXPECT_EQ(newest.back()["parts"].size(), 20u);
}

} // namespace
