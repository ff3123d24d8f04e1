/*
 * Runs ensure_enabled_providers on real files under a temporary home folder and compares the
 * resulting file text and the lines on both streams. The folder names carry the process id, so
 * test processes running at the same time do not share files. The last test alternates the
 * start-up step with provider::setup_velmor_provider, since both work on the same configuration
 * file.
 */
#include "setup/agent_config.hpp"

#include "provider/provider_writer.hpp"
#include "testing/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmor::setup {
namespace {

namespace fs = std::filesystem;

using velmor::testing::read_text;

struct PreflightCase {
    std::optional<std::string> existing;  // nothing: no file
    std::string expected;                 // the file afterwards
    std::string out;
    // Checked only as "something was written to `err`", so the wording of parse warnings is not
    // pinned here.
    bool warns;
};

TEST(EnabledProviders, AddsTheGatewayOnlyWhenTheKeyIsMissing)
{
    // File texts are compared character by character, so the two-space indent and the absence of a
    // final newline are part of the expectation.
    const std::string created = "{\n  \"$schema\": \"https://velmor.ai/config.json\",\n  \"enabled_providers\": [\n    \"velmor-backend\"\n  ]\n}";
    // The cases fall into three groups: the key is missing and gets added, the key is present in
    // some form and the file keeps its exact text, or the content is not an object and only a
    // warning appears. In the `model` case the new key comes first in the output although it was
    // added last.
    const PreflightCase cases[] = {
        {std::nullopt, created, "✅ 已写入 enabled_providers 到 fernwick.json\n", false},
        {R"({"model": "x"})", "{\n  \"enabled_providers\": [\n    \"velmor-backend\"\n  ],\n  \"model\": \"x\"\n}",
         "✅ 已写入 enabled_providers 到 fernwick.json\n", false},
        {R"({"enabled_providers": []})", R"({"enabled_providers": []})", "✅ fernwick.json 已包含 enabled_providers\n", false},
        {R"({"enabled_providers": null})", R"({"enabled_providers": null})", "✅ fernwick.json 已包含 enabled_providers\n", false},
        {"null", "{\n  \"enabled_providers\": [\n    \"velmor-backend\"\n  ]\n}", "✅ 已写入 enabled_providers 到 fernwick.json\n", false},
        {"not json", "not json", "", true},
        {"[1]", "[1]", "", true},
    };
    auto home = fs::temp_directory_path() / ("preflight-" + std::to_string(::getpid()));
    auto file = home / ".config/velmor/fernwick.json";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.existing.value_or("<no file>"));
        // Each case starts without the folder, so the case with no file also proves that the
        // parent folders get created.
        fs::remove_all(home);
        if (c.existing) {
            fs::create_directories(file.parent_path());
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before the call below reads it.
            std::ofstream(file) << *c.existing;
        }
        std::ostringstream out, err;
        ensure_enabled_providers(home.string(), out, err);
        EXPECT_EQ(read_text(file), c.expected);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(!err.str().empty(), c.warns) << err.str();
    }
    fs::remove_all(home);
}

TEST(EnabledProviders, UnwritableFolderWarnsAndGoesOn)
{
    // A plain file where the folder should be fails the write for root too.
    auto home = fs::temp_directory_path() / ("preflight-blocked-" + std::to_string(::getpid()));
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config/velmor") << "";
    std::ostringstream out, err;
    // With `velmor` being a plain file, the stat fails as it would for a missing file, creating
    // the folder fails quietly, and the write is the step that reports the error.
    ensure_enabled_providers(home.string(), out, err);
    EXPECT_EQ(err.str(), "⚠️ 写入 fernwick.json 失败: Not a directory (os error 20)\n");
    EXPECT_EQ(out.str(), "");
    fs::remove_all(home);
}

TEST(EnabledProviders, NothingWithoutHome)
{
    std::ostringstream out, err;
    ensure_enabled_providers(std::nullopt, out, err);
    // Joining the two texts lets one check prove that both are empty.
    EXPECT_EQ(out.str() + err.str(), "");
}

TEST(EnabledProviders, UserProvidersStayListedAcrossStartsAndLogins)
{
    auto home = fs::temp_directory_path() / ("preflight-user-" + std::to_string(::getpid()));
    fs::remove_all(home);
    auto file = home / ".config/velmor/fernwick.json";
    fs::create_directories(file.parent_path());
    // The list starts with `mine` alone. The first start finds the key and changes nothing, so
    // `velmor-backend` can only come from the login that follows.
    std::ofstream(file) << R"({"provider":{"mine":{"name":"Mine","options":{"baseURL":"http://127.0.0.1:9/v1"}}},)"
                           R"("enabled_providers":["mine"],"model":"mine/m1"})";

    std::ostringstream out, err;
    ensure_enabled_providers(home.string(), out, err);
    ASSERT_TRUE(provider::setup_velmor_provider(home, "token", "https://gw.example/v1"));
    const auto after_login = read_text(file);
    ensure_enabled_providers(home.string(), out, err);
    EXPECT_EQ(read_text(file), after_login) << "a start after the login leaves the file as it is";
    // A second login must not list the gateway twice: the check below expects exactly two entries,
    // with the user's own first.
    ASSERT_TRUE(provider::setup_velmor_provider(home, "token", "https://gw.example/v1"));

    auto config = framework::Json::parse(read_text(file));
    EXPECT_EQ(config["enabled_providers"], framework::Json::array({"mine", "velmor-backend"}));
    EXPECT_EQ(config["provider"]["mine"]["options"]["baseURL"], "http://127.0.0.1:9/v1");
    EXPECT_TRUE(config["provider"].contains("velmor-backend"));
    EXPECT_EQ(err.str(), "");
    fs::remove_all(home);
}

}  // namespace
}  // namespace velmor::setup
