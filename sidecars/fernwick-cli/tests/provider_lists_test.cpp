// Which providers the engine loads, and how connecting and disconnecting through the API keep the
// configuration's `enabled_providers` and `disabled_providers` lists, against the real engine.
#include "engine_process.hpp"
#include "http_client.hpp"
#include "scripted_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace fernwick::testing;
namespace fs = std::filesystem;

namespace {

// The stream iterators keep whitespace and newlines, so the result can be compared with the
// written text character for character. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path &file)
{
    std::ifstream in{file};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// A key that is absent arrives here as JSON null and counts as "not held", so callers can ask
// about a list the configuration may not have.
bool holds(const nlohmann::json &list, const std::string &id)
{
    return list.is_array() && std::find(list.begin(), list.end(), nlohmann::json(id)) != list.end();
}

// An engine in a fresh HOME whose configuration file holds `config` as written.
struct ConfiguredEngine {
    // An empty `config` writes no file at all, which is different from an empty JSON object. The
    // file has to be in place before the process starts, and the client can be made only once the
    // engine has a port.
    explicit ConfiguredEngine(const std::string &config)
    {
        if (!config.empty())
            home.write(".config/velmor/fernwick.json", config);
        engine = std::make_unique<EngineProcess>(home.path());
        // gtest's ASSERT_ macros return from the function, which a constructor does not allow, so
        // an unhealthy engine is recorded as a failure and construction goes on.
        EXPECT_TRUE(engine->wait_healthy());
        client = std::make_unique<HttpClient>("127.0.0.1", engine->port());
    }

    fs::path config_file() const { return home.path() / ".config/velmor/fernwick.json"; }
    // Reads the disk anew on each call, so it shows what the engine has stored by then. A missing
    // or malformed file makes the parse throw.
    nlohmann::json config() const { return nlohmann::json::parse(read_text(config_file())); }
    nlohmann::json providers() const { return client->get("/provider").json(); }

    bool listed(const std::string &id) const
    {
        // The named copy keeps the answer alive for the whole loop. Being const, it cannot gain
        // missing keys through operator[], so `all` and each entry's `id` must be present.
        const auto list = providers();
        for (const auto &provider : list["all"])
            if (provider["id"] == id)
                return true;
        return false;
    }
    bool connected(const std::string &id) const { return holds(providers()["connected"], id); }

    int request(const std::string &method, const std::string &target, const std::string &body = {}) const
    {
        return client->request(method, target, body).status;
    }

    // Members are destroyed in reverse order: the client, then the engine, and the home last, so
    // the folder outlives the process object working in it.
    TempHome home;
    std::unique_ptr<EngineProcess> engine;
    std::unique_ptr<HttpClient> client;
};

// A provider on a remote address: it needs a key before it counts as connected.
constexpr const char *acme =
    R"("acme":{"name":"Acme","options":{"baseURL":"https://acme.example/v1"},"models":{"a1":{"name":"A1"}}})";
// The user's own server on this machine, connected without a key.
constexpr const char *local_entry =
    R"({"name":"Mine","options":{"baseURL":"http://127.0.0.1:9/v1"},"models":{"m1":{"name":"M1"}}})";

// `lists` is zero or more complete JSON members without a trailing comma. For example
// `"enabled_providers":[]` gives `{"enabled_providers":[],"provider":{"acme":...}}`, while an
// empty string must add no comma or the JSON would not parse.
std::string config_with(const std::string &lists)
{
    return "{" + lists + (lists.empty() ? "" : ",") + R"("provider":{)" + acme + "}}";
}

TEST(ProviderLists, CredentialsConnectAndDisconnectThroughTheLists)
{
    struct Case {
        const char *name;
        std::string config;
        const char *enabled_after_connect;  // nullptr: the file has no such key afterwards
        const char *enabled_after_disconnect;
    };
    // Connecting appends the provider at the end unless it is already listed, and then the user's
    // order stays. Disconnecting takes out that one name and leaves an empty list as `[]` instead
    // of dropping the key.
    const Case cases[] = {
        {"listed by the set-up hook", config_with(R"("enabled_providers":["velmor-backend"])"),
         R"(["velmor-backend","acme"])", R"(["velmor-backend"])"},
        {"empty list", config_with(R"("enabled_providers":[])"), R"(["acme"])", "[]"},
        {"already listed by hand", config_with(R"("enabled_providers":["acme","velmor-backend"])"),
         R"(["acme","velmor-backend"])", R"(["velmor-backend"])"},
        {"disabled before",
         config_with(R"("enabled_providers":["velmor-backend"],"disabled_providers":["acme","old"])"),
         R"(["velmor-backend","acme"])", R"(["velmor-backend"])"},
        {"no list: every provider loads", config_with(""), nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredEngine e{c.config};
        // In the "disabled before" case the provider may be absent from `all` until it is
        // connected, so its place in `disabled_providers` is accepted instead. In the other cases
        // it has to be offered even where the enabled list does not name it.
        EXPECT_TRUE(e.listed("acme") || holds(e.config()["disabled_providers"], "acme"))
            << "a provider to connect is offered";
        EXPECT_FALSE(e.connected("acme"));

        // The file is read straight after the answer, with no waiting, so the engine must have
        // written it before it replies.
        ASSERT_EQ(e.request("PUT", "/auth/acme", R"({"type":"api","key":"sk-acme"})"), 200);
        auto config = e.config();
        // Whole arrays are compared, which also catches a wrong order or a name added twice.
        // Without a list none may be created, since one naming just this provider would narrow
        // what loads.
        if (c.enabled_after_connect)
            EXPECT_EQ(config["enabled_providers"], nlohmann::json::parse(c.enabled_after_connect));
        else
            EXPECT_FALSE(config.contains("enabled_providers"));
        // For a missing key operator[] adds a null member to this copy. That does no harm to the
        // `contains` check further down, because `config` is read from the file again first.
        EXPECT_FALSE(holds(config["disabled_providers"], "acme"));
        EXPECT_TRUE(e.listed("acme"));
        EXPECT_TRUE(e.connected("acme"));
        EXPECT_EQ(config["provider"]["acme"]["options"]["baseURL"], "https://acme.example/v1");

        ASSERT_EQ(e.request("DELETE", "/auth/acme"), 200);
        config = e.config();
        if (c.enabled_after_disconnect)
            EXPECT_EQ(config["enabled_providers"], nlohmann::json::parse(c.enabled_after_disconnect));
        else
            EXPECT_FALSE(config.contains("enabled_providers"));
        EXPECT_FALSE(e.connected("acme"));
        // Disconnecting removes the credential and the list entry but not the provider's own
        // configuration, so it is still offered.
        EXPECT_TRUE(e.listed("acme")) << "a disconnected provider can be connected again";
    }
}

TEST(ProviderLists, AFileTheCredentialDoesNotChangeIsLeftAsWritten)
{
    // Written by hand: keys out of order, one line. Already lists the provider, so nothing is rewritten.
    const std::string text = R"({"provider":{)" + std::string{acme} + R"(},"enabled_providers":["acme"]})";
    ConfiguredEngine e{text};
    ASSERT_EQ(e.request("PUT", "/auth/acme", R"({"type":"api","key":"sk-acme"})"), 200);
    // nlohmann::json sorts object keys when it writes, so here "enabled_providers" would move
    // ahead of "provider". Any rewrite, even one with equal content, would show as a difference.
    EXPECT_EQ(read_text(e.config_file()), text);
    EXPECT_TRUE(e.connected("acme"));

    // Without a configuration file a credential creates none.
    ConfiguredEngine bare{""};
    ASSERT_EQ(bare.request("PUT", "/auth/acme", R"({"type":"api","key":"sk-acme"})"), 200);
    EXPECT_FALSE(fs::exists(bare.config_file()));
}

TEST(ProviderLists, ChangedFileKeepsItsFormatAndOtherKeys)
{
    // The keys start out unsorted, with "theme" first and "$schema" last, so the order expected
    // below can come only from the engine's rewrite.
    ConfiguredEngine e{R"({"theme":"x","enabled_providers":["velmor-backend"],"provider":{)" + std::string{acme} +
                       R"(},"$schema":"s"})"};
    ASSERT_EQ(e.request("PUT", "/auth/acme", R"({"type":"api","key":"sk-acme"})"), 200);
    const auto text = read_text(e.config_file());
    // `rfind` with position 0 looks at the start of the text alone, so a result of 0 means "begins
    // with". The expected beginning has sorted keys ('$' comes before letters) and an indent of
    // two spaces.
    EXPECT_EQ(
        text.rfind(
            "{\n  \"$schema\": \"s\",\n  \"enabled_providers\": [\n    \"velmor-backend\",\n    \"acme\"\n  ],\n", 0),
        0u)
        << text;
    EXPECT_EQ(e.config()["theme"], "x");
}

TEST(ProviderLists, ProvidersAddedThroughTheConfigurationAreEnabled)
{
    const auto entry = nlohmann::json::parse(local_entry);
    const nlohmann::json listed = {{"enabled_providers", {"velmor-backend"}}};
    auto with = [&](const nlohmann::json &extra) {
        auto config = listed;
        // `with({})` passes a JSON null, not an empty object, and `update` throws on null, so the
        // list is then dumped unchanged.
        if (extra.is_object())
            config.update(extra);
        return config.dump();
    };
    // What the custom-provider form sends.
    const auto added =
        nlohmann::json{{"provider", {{"mine", entry}}}, {"disabled_providers", nlohmann::json::array()}}.dump();
    struct Case {
        const char *name;
        std::string config;
        std::string patch;
        bool enabled;  // "mine" in `enabled_providers` afterwards
    };
    // What counts is whether the patch brings the provider into use. A new entry, or one leaving
    // `disabled_providers`, is added to the enabled list; a change to an entry that was merely
    // unlisted leaves the list alone.
    const Case cases[] = {
        {"a new provider", with({}), added, true},
        {"a disabled one reused", with({{"disabled_providers", {"mine"}}, {"provider", {{"mine", entry}}}}), added,
         true},
        {"an existing one edited stays as the user listed it", with({{"provider", {{"mine", entry}}}}),
         R"({"provider":{"mine":{"name":"Mine too"}}})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredEngine e{c.config};
        ASSERT_EQ(e.request("PATCH", "/global/config", c.patch), 200);
        EXPECT_EQ(holds(e.config()["enabled_providers"], "mine"), c.enabled);
        EXPECT_TRUE(holds(e.config()["enabled_providers"], "velmor-backend"));
        // The entry points at this machine and needs no key, so being connected follows from the
        // enabled list alone.
        EXPECT_EQ(e.connected("mine"), c.enabled);
        EXPECT_TRUE(e.listed("mine"));
    }

    // Removing the entry takes it out of the list as well.
    ConfiguredEngine e{with({})};
    ASSERT_EQ(e.request("PATCH", "/global/config", added), 200);
    // Null in a patch deletes the entry. Unlike a disconnect, nothing is left to offer, so the
    // provider also vanishes from `all`.
    ASSERT_EQ(e.request("PATCH", "/global/config", R"({"provider":{"mine":null}})"), 200);
    EXPECT_EQ(e.config()["enabled_providers"], nlohmann::json::array({"velmor-backend"}));
    EXPECT_FALSE(e.listed("mine"));
}

TEST(ProviderLists, APromptToAProviderThatIsNotEnabledFailsWithoutCallingIt)
{
    // The script holds a usable reply, so a call made by mistake would succeed and be recorded by
    // the model service instead of failing for some other reason.
    ScriptedEngine e{R"({"replies":[{"content":"never sent"}]})", {{"enabled_providers", {"velmor-backend"}}}};
    const auto session = e.new_session();
    // The request names the scripted model itself, so the refusal concerns that provider and not
    // the choice of a default. `get()` waits for the turn to end, which makes the request count
    // below final.
    auto result = e.prompt(session, "hello", {{"model", {{"providerID", "scripted"}, {"modelID", "test"}}}}).get();
    const auto error = result.json()["info"]["error"];
    EXPECT_EQ(error["name"], "ProviderModelNotFoundError");
    EXPECT_NE(error["data"]["message"].get<std::string>().find("Scripted is not connected"), std::string::npos)
        << error.dump();
    EXPECT_TRUE(e.requests().empty());
}

TEST(ProviderLists, ARefusedKeyNamesTheProvider)
{
    // The second reply is there to expose a retry: a second call would get "Hello." and the turn
    // would end without the error.
    ScriptedEngine e{R"({"replies":[{"error":{"status":401,"message":"Invalid API key"}},{"content":"Hello."}]})"};
    const auto session = e.new_session();
    // Opened before the prompt is sent, so the error event cannot pass before anyone listens.
    EventReader events{*e.client, "/global/event"};
    auto result = e.prompt(session, "hello").get();
    const auto error = result.json()["info"]["error"];
    EXPECT_EQ(error["name"], "ProviderAuthError");
    // The text joins the provider's display name with the message the model service sent.
    EXPECT_EQ(error["data"]["message"], "Scripted refused the API key: Invalid API key");
    EXPECT_EQ(error["data"]["statusCode"], 401);
    EXPECT_EQ(result.json()["info"]["providerID"], "scripted");
    auto failed = events.next_of("session.error");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["payload"]["properties"]["error"]["name"], "ProviderAuthError");
    EXPECT_EQ(e.requests().size(), 1u) << "a refused key is not tried again";
}

}  // namespace
