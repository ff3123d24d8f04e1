/*
 * Exercises the speech key against real settings files: the fallback to the built-in key,
 * clearing, and the refusal of malformed or overlong keys. The tests write through store() and
 * read back through current() and has_own(), with the file itself read once to show that the save
 * reached the disk.
 */
#include "commands/speech_key.hpp"

#include "testing/files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace velmor::commands::speech_key {
namespace {

namespace fs = std::filesystem;

// One settings file per test inside the test's HOME; open stores live for the whole process.
fs::path settings_file()
{
    // The counter goes on across tests in one process, so a test that opens two stores, like the
    // loop over cleared values, gets two separate directories.
    static int run = 0;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto dir = fs::path(std::getenv("HOME")) / "speech-key" / std::to_string(::getpid()) /
                     (std::string{info->name()} + "-" + std::to_string(run++));
    fs::create_directories(dir);
    return dir / "velmor.settings.dat";
}

using velmor::testing::read_text;

TEST(SpeechServiceKey, BuiltInKeyUntilTheSettingsHoldOne)
{
    EXPECT_EQ(current(nullptr), built_in);
    EXPECT_FALSE(has_own(nullptr));

    const auto file = settings_file();
    auto settings = framework::store::open_at(file);
    EXPECT_EQ(current(settings.get()), built_in);

    ASSERT_TRUE(store(*settings, std::string{"sk-own"}));
    EXPECT_EQ(current(settings.get()), "sk-own");
    EXPECT_TRUE(has_own(settings.get()));
    EXPECT_NE(read_text(file).find("sk-own"), std::string::npos) << "saved at once";
    // The mask keeps the group and other bits: mode 0600 leaves nothing, while 0644 would leave
    // 0044 and fail.
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << "only the user may read the settings";
}

TEST(SpeechServiceKey, NothingOrAnEmptyKeyGoesBackToTheBuiltInOne)
{
    // An own key is stored first in each round, so the clearing has something to remove.
    for (const auto &cleared : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        auto settings = framework::store::open_at(settings_file());
        ASSERT_TRUE(store(*settings, std::string{"sk-own"}));
        ASSERT_TRUE(store(*settings, cleared));
        EXPECT_FALSE(has_own(settings.get()));
        EXPECT_EQ(current(settings.get()), built_in);
    }
}

TEST(SpeechServiceKey, RefusesKeysThatWouldChangeTheRequestAndKeepsTheOldOne)
{
    struct Case {
        std::string key;
        std::string_view error;
    };
    // Blank, carriage return, line feed and tab are all at or below 0x20. The last key has 513
    // valid characters, so its length alone can refuse it.
    const Case cases[] = {
        {"sk-a b", messages::malformed},
        {"sk-a\r\nX-Other: 1", messages::malformed},
        {"sk-\t", messages::malformed},
        {std::string(max_length + 1, 'k'), messages::too_long},
    };
    auto settings = framework::store::open_at(settings_file());
    ASSERT_TRUE(store(*settings, std::string{"sk-kept"}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.substr(0, 16));
        auto result = store(*settings, c.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // The store is shared by all cases, so a refused key that slipped in would show here.
        EXPECT_EQ(current(settings.get()), "sk-kept");
    }
}

}  // namespace
}  // namespace velmor::commands::speech_key
