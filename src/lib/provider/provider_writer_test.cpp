/*
 * Runs the provider commands against a throwaway home folder and checks the files they leave
 * behind. Most tests follow one path: write a starting file, call a command, then read the file
 * back and compare it as exact text where layout and key order matter, or as parsed JSON where
 * only the values do. The HOME test stands apart from the fixture, because it changes the
 * environment of the whole process.
 */
#include "provider/provider_writer.hpp"

#include "testing/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace velmor::provider {
namespace {

namespace fs = std::filesystem;

using velmor::testing::read_text;
using velmor::testing::write_text;

// Keeps only the nine permission bits. When stat fails, the zeroed struct makes the answer 0,
// which matches none of the expected modes.
unsigned mode_of(const fs::path &path)
{
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Gives each test its own home folder, named after the process id and the test, so that test
// processes running side by side do not share files.
class ProviderWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = fs::temp_directory_path() / ("provider-home-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left.
        fs::remove_all(m_home);
        fs::create_directories(m_home);
    }
    void TearDown() override { fs::remove_all(m_home); }

    fs::path m_home;
};

TEST_F(ProviderWriter, CreatesPrivateCredentialStoreWithOneGatewayRecord)
{
    // The configuration must be in place first, because setup creates the credential folder but
    // not this one.
    write_text(agent_config_file(m_home), "{}");
    auto result = setup_velmor_provider(m_home, "tok-1", "https://gw.example/v1");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "✅ Velmor Provider 配置完成（Token 已更新）");
    // The code sets type before key, yet key comes first in the file: keys are written in byte
    // order. The text ends at the brace, without a line feed.
    EXPECT_EQ(read_text(auth_file(m_home)),
              "{\n  \"velmor-backend\": {\n    \"key\": \"tok-1\",\n    \"type\": \"api\"\n  }\n}");
    EXPECT_EQ(mode_of(auth_file(m_home)), 0600u);
    EXPECT_EQ(mode_of(auth_file(m_home).parent_path()), 0700u);
}

TEST_F(ProviderWriter, KeepsOtherProvidersAndReplacesOnlyTheGatewayRecord)
{
    // The top-level "type" is plain text and not a record; it shows that entries of any shape
    // survive. The anthropic record keeps its extra field, since only the named provider is
    // replaced.
    write_text(auth_file(m_home), R"({"type":"x","anthropic":{"type":"api","key":"a","extra":1},"velmor-backend":{"type":"api","key":"old"}})");
    ASSERT_TRUE(update_provider_auth(m_home, "velmor-backend", "new"));
    EXPECT_EQ(read_text(auth_file(m_home)),
              "{\n"
              "  \"anthropic\": {\n    \"extra\": 1,\n    \"key\": \"a\",\n    \"type\": \"api\"\n  },\n"
              "  \"type\": \"x\",\n"
              "  \"velmor-backend\": {\n    \"key\": \"new\",\n    \"type\": \"api\"\n  }\n"
              "}");
}

TEST_F(ProviderWriter, WritesGatewayEntryAndDefaultModelKeepingTheRest)
{
    write_text(agent_config_file(m_home),
               R"({"provider":{"other":{"name":"O"}},"model":"other/m","enabled_providers":["other"],"disabled_providers":["a"],"theme":"x"})");
    ASSERT_TRUE(setup_velmor_provider(m_home, "k", "https://gw/v1"));
    // Parsed before comparing, so these checks do not depend on layout. The other provider, the
    // theme and the unrelated disabled entry must come through, while model changes from other/m
    // to the gateway's default.
    auto config = framework::Json::parse(read_text(agent_config_file(m_home)));
    EXPECT_EQ(config["model"], "velmor-backend/MiniMax/MiniMax-M2.7");
    EXPECT_EQ(config["enabled_providers"], framework::Json::array({"other", "velmor-backend"}));
    EXPECT_EQ(config["disabled_providers"], framework::Json::array({"a"}));
    EXPECT_EQ(config["provider"]["other"]["name"], "O");
    EXPECT_EQ(config["theme"], "x");
    EXPECT_EQ(config["provider"]["velmor-backend"], gateway_provider_entry("https://gw/v1"));
    EXPECT_EQ(config["provider"]["velmor-backend"]["models"]["Pro/moonshotai/Kimi-K2.5"]["modalities"]["input"],
              framework::Json::array({"text", "image", "video"}));
}

TEST_F(ProviderWriter, MergesTheGatewayIntoTheProviderListsAtEveryLogin)
{
    struct Case {
        const char *config;     // the file before the login
        const char *enabled;    // `enabled_providers` afterwards
        const char *disabled;   // `disabled_providers` afterwards; nullptr: the key is gone
    };
    // The rows cover a missing list, one that already names the gateway, one that does not, an
    // empty one, and values that are no list at all. A gateway in the middle keeps its place, so
    // the order of the user's list is not disturbed.
    const Case cases[] = {
        {R"({})", R"(["velmor-backend"])", nullptr},
        {R"({"enabled_providers":["velmor-backend"]})", R"(["velmor-backend"])", nullptr},
        {R"({"enabled_providers":["mine","velmor-backend","lab"]})", R"(["mine","velmor-backend","lab"])", nullptr},
        {R"({"enabled_providers":["mine"]})", R"(["mine","velmor-backend"])", nullptr},
        {R"({"enabled_providers":[]})", R"(["velmor-backend"])", nullptr},
        {R"({"enabled_providers":null})", R"(["velmor-backend"])", nullptr},
        {R"({"enabled_providers":"all"})", R"(["velmor-backend"])", nullptr},
        {R"({"enabled_providers":["mine"],"disabled_providers":["velmor-backend"]})", R"(["mine","velmor-backend"])", nullptr},
        {R"({"enabled_providers":["mine"],"disabled_providers":["velmor-backend","old"]})", R"(["mine","velmor-backend"])", R"(["old"])"},
        {R"({"disabled_providers":[]})", R"(["velmor-backend"])", nullptr},
        {R"({"disabled_providers":"x"})", R"(["velmor-backend"])", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        // Each row replaces the whole configuration; only the credential store carries over from
        // row to row.
        write_text(agent_config_file(m_home), c.config);
        ASSERT_TRUE(setup_velmor_provider(m_home, "k", "https://gw/v1"));
        // A second login finds the gateway listed and adds nothing.
        ASSERT_TRUE(setup_velmor_provider(m_home, "k2", "https://gw/v1"));
        auto config = framework::Json::parse(read_text(agent_config_file(m_home)));
        EXPECT_EQ(config["enabled_providers"], framework::Json::parse(c.enabled));
        // A nullptr demands that the key is gone, which an empty list would not satisfy.
        if (c.disabled)
            EXPECT_EQ(config["disabled_providers"], framework::Json::parse(c.disabled));
        else
            EXPECT_FALSE(config.contains("disabled_providers")) << config.dump();
    }
}

TEST_F(ProviderWriter, ConfigurationWhoseProviderIsTextGetsOnlyTheGatewayEntry)
{
    // Text cannot hold provider entries, so setup replaces it with an object in which the gateway
    // stands alone.
    write_text(agent_config_file(m_home), R"({"provider":"broken"})");
    ASSERT_TRUE(setup_velmor_provider(m_home, "k", "u"));
    auto config = framework::Json::parse(read_text(agent_config_file(m_home)));
    EXPECT_EQ(config["provider"].size(), 1u);
    EXPECT_TRUE(config["provider"].contains("velmor-backend"));
}

TEST_F(ProviderWriter, NewConfigurationHoldsKeysInByteOrderWithoutDisabledList)
{
    // Only the folder is made, not the file, so setup starts from its built-in default
    // configuration.
    fs::create_directories(agent_config_file(m_home).parent_path());
    ASSERT_TRUE(setup_velmor_provider(m_home, "k", "u"));
    auto text = read_text(agent_config_file(m_home));
    auto schema = text.find("\"$schema\"");
    auto enabled = text.find("\"enabled_providers\"");
    auto model = text.find("\"model\"");
    auto provider = text.find("\"provider\"");
    // The dollar sign sorts before the letters in byte order, which puts $schema first.
    EXPECT_LT(schema, enabled);
    EXPECT_LT(enabled, model);
    EXPECT_LT(model, provider);
    // The default starts with an empty disabled list, and the gateway merge removes a list that is
    // empty.
    EXPECT_EQ(text.find("disabled_providers"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

TEST_F(ProviderWriter, MissingConfigurationFolderFailsAfterStoringTheCredential)
{
    // Nothing has created the configuration folder, so the credential is stored and then the
    // temporary file for the configuration cannot be made. The error therefore carries the write
    // prefix, and the credential stays.
    auto result = setup_velmor_provider(m_home, "k", "u");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "写入 fernwick.json 失败: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(auth_file(m_home)));
}

TEST_F(ProviderWriter, FilesThatDoNotHoldAnObjectAreNeverReplaced)
{
    // The first and last texts fail to parse. The list and the quoted string are valid JSON but
    // have the wrong root, so they fail in the check after parsing.
    for (const char *text : {"not json", "[1,2]", "\"text\"", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(text);
        write_text(auth_file(m_home), text);
        auto update = update_provider_auth(m_home, "p", "k");
        auto setup = setup_velmor_provider(m_home, "k", "u");
        auto clear = clear_velmor_auth(m_home);
        EXPECT_FALSE(update);
        ASSERT_FALSE(setup);
        ASSERT_FALSE(clear);
        // rfind with position 0 finds the text only at the very start, so this is a prefix test.
        EXPECT_EQ(setup.error().message.rfind("读取 auth.json 失败: ", 0), 0u) << setup.error().message;
        EXPECT_EQ(clear.error().message.rfind("读取 auth.json 失败: ", 0), 0u);
        // update_provider_auth passes on the bare failure, without the prefix that the other two
        // commands add.
        EXPECT_EQ(update.error().message.find("读取"), std::string::npos);
        EXPECT_EQ(read_text(auth_file(m_home)), text);
    }
    // With a readable store the credential step now succeeds, so the failure has to come from the
    // configuration.
    write_text(auth_file(m_home), "{}");
    write_text(agent_config_file(m_home), "[\"x\"]");
    auto setup = setup_velmor_provider(m_home, "k", "u");
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().message.rfind("读取 fernwick.json 失败: ", 0), 0u);
    EXPECT_EQ(read_text(agent_config_file(m_home)), "[\"x\"]");
}

TEST_F(ProviderWriter, ClearRemovesGatewayRecordAndCreatesNothingWhenAbsent)
{
    // With no store, clearing succeeds and returns before any write, so not even the folder
    // appears.
    ASSERT_TRUE(clear_velmor_auth(m_home));
    EXPECT_FALSE(fs::exists(auth_file(m_home).parent_path()));

    write_text(auth_file(m_home), R"({"velmor-backend":{"type":"api","key":"x"},"b":{"type":"api","key":"y"}})");
    ASSERT_TRUE(clear_velmor_auth(m_home));
    EXPECT_EQ(read_text(auth_file(m_home)), "{\n  \"b\": {\n    \"key\": \"y\",\n    \"type\": \"api\"\n  }\n}");

    // A null store has no record to remove and must stay null, not turn into an empty object.
    write_text(auth_file(m_home), "null");
    ASSERT_TRUE(clear_velmor_auth(m_home));
    EXPECT_EQ(read_text(auth_file(m_home)), "null");
}

TEST_F(ProviderWriter, NullStoreCountsAsEmptyForSetters)
{
    // Here null does become an object, because the new record needs one to live in.
    write_text(auth_file(m_home), "null");
    ASSERT_TRUE(update_provider_auth(m_home, "p", "k"));
    EXPECT_EQ(read_text(auth_file(m_home)), "{\n  \"p\": {\n    \"key\": \"k\",\n    \"type\": \"api\"\n  }\n}");
}

TEST_F(ProviderWriter, MemoryStateIsMergedIntoItsFileAndItsFolderIsMade)
{
    // Neither the folder nor the file exists yet, so this call has to make both.
    ASSERT_TRUE(write_memory_state(m_home, false));
    EXPECT_EQ(read_text(memory_state_file(m_home)), "{\n  \"memoryEnabled\": false\n}");

    // The facts list stands for keys that belong to others: it must survive while the flag turns
    // from false to true.
    write_text(memory_state_file(m_home), R"({"facts": ["likes tea"], "memoryEnabled": false})");
    ASSERT_TRUE(write_memory_state(m_home, true));
    EXPECT_EQ(read_text(memory_state_file(m_home)),
              "{\n  \"facts\": [\n    \"likes tea\"\n  ],\n  \"memoryEnabled\": true\n}");
}

TEST_F(ProviderWriter, MemoryStateThatIsNotAnObjectStaysAndTheCallFails)
{
    // The list is never closed, so parsing fails before anything is written, and the file must
    // still hold the same bytes.
    write_text(memory_state_file(m_home), "[1, 2");
    auto result = write_memory_state(m_home, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("保存记忆设置失败: ", 0), 0u) << result.error().message;
    EXPECT_EQ(read_text(memory_state_file(m_home)), "[1, 2");
}

// The commands read HOME through this, so each of them fails with these texts.
TEST(HomeFolder, IsReadFromHomeWhenItIsText)
{
    struct Case {
        const char *value;
        bool ok;
        std::string text;
    };
    // FF and FE can start no UTF-8 sequence, so each becomes its own EF BF BD in the error text.
    // The second path holds valid multi-byte characters and passes unchanged.
    const Case cases[] = {
        {"/home/anna", true, "/home/anna"},
        {"/home/\xe5\xae\x89\xe5\xa8\x9c", true, "/home/\xe5\xae\x89\xe5\xa8\x9c"},
        {"/home/\xff\xfe", false, "environment variable was not valid unicode: /home/\xef\xbf\xbd\xef\xbf\xbd"},
        {nullptr, false, "environment variable not found"},
    };
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value)
            ::setenv("HOME", c.value, 1);
        else
            ::unsetenv("HOME");
        auto home = home_folder();
        // Must stop the test on a mismatch, because the next line reads either the value or the
        // error depending on c.ok.
        ASSERT_EQ(home.has_value(), c.ok);
        EXPECT_EQ(c.ok ? (*home).string() : home.error().message, c.text);
    }
    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmor::provider
