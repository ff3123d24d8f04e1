// The page requests of the app scheme, answered from the real table packed from the front-end build.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/context/asset_table.hpp"
#include "velmor/context/context.hpp"

#include "framework/assets.hpp"

namespace velmor::context {
namespace {

constexpr std::string_view origin = "velmor-app://localhost";

// Passes lookups through to another provider and remembers the keys asked for.
class RecordingAssets final : public framework::AssetProvider {
public:
    // Keeps a reference only, so the inner provider must outlive this one.
    explicit RecordingAssets(const framework::AssetProvider &inner) : m_inner(inner) {}
    std::optional<framework::Bytes> get(std::string_view key) const override
    {
        // Recorded before the lookup, so misses are listed as well as hits. The list is mutable
        // because the interface makes get const.
        m_asked.emplace_back(key);
        return m_inner.get(key);
    }
    void for_each(const std::function<void(std::string_view, const framework::Bytes &)> &visit) const override
    {
        // Walking the files is not a lookup and leaves the record untouched.
        m_inner.for_each(visit);
    }
    std::vector<std::string> script_digests(std::string_view page) const override { return m_inner.script_digests(page); }
    // Hands over the record and leaves it empty, so a second call returns only the keys asked for
    // since the first.
    std::vector<std::string> take_asked() const { return std::exchange(m_asked, {}); }

private:
    const framework::AssetProvider &m_inner;
    mutable std::vector<std::string> m_asked;
};

// Plain bytes by key, for tables the real build never makes.
class MapAssets final : public framework::AssetProvider {
public:
    explicit MapAssets(std::map<std::string, std::string> files) : m_files(std::move(files)) {}
    std::optional<framework::Bytes> get(std::string_view key) const override
    {
        // The map compares std::string keys only, so the view has to be copied for the search.
        auto found = m_files.find(std::string{key});
        if (found == m_files.end())
            return std::nullopt;
        return framework::Bytes(found->second.begin(), found->second.end());
    }
    // Visits nothing, so this class suits only tests that reach files through get.
    void for_each(const std::function<void(std::string_view, const framework::Bytes &)> &) const override {}
    std::vector<std::string> script_digests(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string> m_files;
};

std::string text_of(const framework::Bytes &bytes) { return {bytes.begin(), bytes.end()}; }

// Each test gets its own provider over the embedded table. The main bundle's file name has a part
// that is not fixed, so SetUp finds the key by its prefix and suffix; if several keys match, the
// last one visited is kept.
class PageRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_assets->for_each([&](std::string_view key, const framework::Bytes &) {
            if (key.starts_with("/assets/index-") && key.ends_with(".js"))
                m_bundle = key;
        });
        // A fatal failure in SetUp keeps the test body from running. With an empty key, the bundle
        // cases would turn into requests for the bare origin.
        ASSERT_FALSE(m_bundle.empty()) << "the front-end build has no main bundle";
    }

    // value() throws when the key is missing, so a wrong expectation fails the test instead of
    // being compared with an empty body.
    framework::Bytes plain(std::string_view key) const { return m_assets->get(key).value(); }

    std::unique_ptr<framework::AssetProvider> m_assets = make_embedded_assets();
    std::string m_bundle;
};

// Pins down the order of lookups: the path itself, then with ".html", then with "/index.html", and
// last the index page. The search stops at the first hit, so "/index" needs two lookups and
// "/settings/" needs four.
TEST_F(PageRequest, AnswersWithTheAssetOrFallsBackToTheIndexPage)
{
    struct Case {
        std::string url;
        std::string served;                 // key whose bytes form the body
        std::vector<std::string> lookups;   // keys asked for, in order
    };
    const std::string index = "/index.html";
    // Query, fragment and a trailing slash are gone before the first lookup, and percent escapes
    // are decoded. The byte %FF is not valid UTF-8 and becomes the three bytes EF BF BD. Those
    // literals are split before "byte" because a hex escape would otherwise take the "b" as
    // another digit.
    const Case cases[] = {
        {std::string{origin} + "/", index, {index}},
        {std::string{origin}, index, {index}},
        {"", index, {index}},
        {std::string{origin} + m_bundle + "?v=2&x=/y", m_bundle, {m_bundle}},
        {std::string{origin} + m_bundle + "#top", m_bundle, {m_bundle}},
        {std::string{origin} + "/fw-theme-preload.js/", "/fw-theme-preload.js", {"/fw-theme-preload.js"}},
        {std::string{origin} + "/index", index, {"/index", index}},
        // A front-end route: three misses, then the index page.
        {std::string{origin} + "/L3dvcmsvcHJvamVjdA/session/ses_1",
         index,
         {"/L3dvcmsvcHJvamVjdA/session/ses_1", "/L3dvcmsvcHJvamVjdA/session/ses_1.html",
          "/L3dvcmsvcHJvamVjdA/session/ses_1/index.html", index}},
        {std::string{origin} + "/settings/", index,
         {"/settings", "/settings.html", "/settings/index.html", index}},
        {std::string{origin} + "/my%20notes", index,
         {"/my notes", "/my notes.html", "/my notes/index.html", index}},
        {std::string{origin} + "/bad%FFbyte", index,
         {"/bad\xEF\xBF\xBD" "byte", "/bad\xEF\xBF\xBD" "byte.html", "/bad\xEF\xBF\xBD" "byte/index.html", index}},
        // ".." is not resolved: it is part of the key and misses.
        {std::string{origin} + "/assets/../index.html", index,
         {"/assets/../index.html", "/assets/../index.html.html", "/assets/../index.html/index.html", index}},
        // Another origin's address has no path here.
        {"https://example.com/favicon.ico", index, {index}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        RecordingAssets recording{*m_assets};
        auto response = framework::answer_page_request(recording, c.url, origin);
        // A route that ends at the index page is still a success; the status does not tell a
        // fallback from a direct hit, but the list of lookups does.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.allow_origin, origin);
        EXPECT_EQ(response.body, plain(c.served));
        // Compares the whole list, so an extra, missing or reordered lookup fails even when the
        // body is right.
        EXPECT_EQ(recording.take_asked(), c.lookups);
    }
}

TEST_F(PageRequest, TellsTheContentTypeOfEachKindOfAsset)
{
    // Every key here must exist in the build. A missing one would be answered with the index page
    // and status 200, so only the type comparison would show it, and not for "/index.html" itself.
    std::map<std::string, std::string> expected = {
        {"/index.html", "text/html"},
        {m_bundle, "application/javascript"},
        {"/fw-theme-preload.js", "application/javascript"},
        {"/favicon-v3.svg", "image/svg+xml"},
        {"/favicon-96x96-v3.png", "image/png"},
        {"/favicon-v3.ico", "image/x-icon"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/_headers", "text/plain"},
    };
    // Style sheets are taken from the table because their names are not fixed here; a build
    // without them adds no cases.
    m_assets->for_each([&](std::string_view key, const framework::Bytes &) {
        if (key.starts_with("/assets/") && key.ends_with(".css"))
            expected[std::string{key}] = "text/css";
    });
    for (const auto &[key, type] : expected) {
        SCOPED_TRACE(key);
        auto response = framework::answer_page_request(*m_assets, std::string{origin} + key, origin);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, type);
    }
}

// Calls the type function directly with made-up bytes, so it can cover kinds of file the build
// need not contain.
TEST(ContentType, FallsBackToTheBytesWhenTheNameSaysNothing)
{
    auto bytes = [](std::string_view text) { return framework::Bytes(text.begin(), text.end()); };
    struct Case {
        std::string key;
        framework::Bytes bytes;
        std::string type;
    };
    // Contents with zero bytes are given an explicit length, since a view made from a plain
    // literal would stop at the first zero. The "...." of the .m4a case matches no signature, so
    // its type must come from the name; "/LICENSE" and "/picture" have no extension, so theirs
    // must come from the bytes.
    const Case cases[] = {
        {"/assets/ghostty-vt.wasm", bytes(std::string_view{"\0asm\1\0\0\0", 8}), "application/wasm"},
        {"/assets/inter.woff2", bytes("wOF2"), "font/woff2"},
        {"/assets/chime.aac", bytes("\xFF\xF1"), "audio/aac"},
        {"/assets/chime.m4a", bytes("...."), "audio/mp4"},
        {"/assets/background.jpg", bytes("\xFF\xD8\xFF\xE0"), "image/jpeg"},
        {"/LICENSE", bytes("plain words\n"), "text/plain"},
        {"/picture", bytes("\x89PNG\r\n\x1a\n...."), "image/png"},
        {"/blob", bytes(std::string_view{"\x01\x02\0\x03", 4}), "application/octet-stream"},
        {"/.js", bytes("x"), "text/plain"},  // a bare extension is a file name, not a type
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(framework::content_type_for(c.key, c.bytes), c.type);
    }
}

// A perfect hash gives a slot for unknown keys too, so only the key comparison in find_entry can
// reject them. This checks that comparison against every entry of the real table.
TEST_F(PageRequest, KeyHashingToAnotherKeysSlotIsMissing)
{
    const auto &table = embedded_asset_table();
    ASSERT_FALSE(table.entries.empty());
    // The table has no empty slot, so every unknown key probes some other key's entry.
    for (const auto &entry : table.entries) {
        auto stranger = std::string{entry.key} + "~";
        auto slot = slot_for(stranger, table.hash_key, table.displacements, table.entries.size());
        SCOPED_TRACE(stranger + " probes " + std::string{table.entries[slot].key});
        // Makes sure the made-up key is not a real one, or the two checks below would be wrong to
        // expect a miss.
        EXPECT_NE(table.entries[slot].key, stranger);
        EXPECT_EQ(find_entry(table, stranger), nullptr);
        EXPECT_FALSE(m_assets->get(stranger));
        // The real key must still be found, so a lookup that rejects everything cannot pass.
        ASSERT_TRUE(m_assets->get(entry.key)) << entry.key;
    }
}

// Without an index page the fallback has nothing left to serve, and the answer is a plain-text
// 500.
TEST(PageRequestWithoutIndex, AnswersFiveHundredWithThePath)
{
    MapAssets assets{{{"/app.js", "console.log(1)"}}};
    struct Case {
        std::string url;
        std::string body;
    };
    // The message names the cleaned request path without its leading slash, not the last key
    // tried: "/session/x?y=1" is reported as "session/x". Only the bare "/" is reported as
    // index.html.
    const Case cases[] = {
        {std::string{origin} + "/", "asset not found: index.html"},
        {std::string{origin} + "/session/x?y=1", "asset not found: session/x"},
        {std::string{origin} + "/a%20b/", "asset not found: a b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto response = framework::answer_page_request(assets, c.url, origin);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.content_type, "text/plain");
        EXPECT_EQ(response.allow_origin, origin);
        EXPECT_EQ(text_of(response.body), c.body);
    }
}

TEST(PageRequestWithoutIndex, CorruptStreamCountsAsMissing)
{
    // One entry: every key probes slot 0, whatever the displacements.
    static const std::uint8_t garbage[] = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x42, 0x13};
    // The single entry covers the whole garbage array, so the key matches and the failure can only
    // come from decompressing.
    static const AssetEntry entries[] = {{"/index.html", 0, sizeof garbage}};
    static const Displacement displacements[displacement_count] = {};
    // The table only points at the static arrays. It is declared before the provider and so
    // destroyed after it, as make_table_assets requires.
    AssetTable table{entries, displacements, 7, garbage, {}};
    auto assets = make_table_assets(table);
    // A stream that cannot be decompressed must give no value, not an empty file, or the page
    // would be answered with a blank 200.
    EXPECT_FALSE(assets->get("/index.html"));
    auto response = framework::answer_page_request(*assets, std::string{origin} + "/", origin);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(text_of(response.body), "asset not found: index.html");
}

TEST(EmbeddedTable, RoundTripsEveryFileOfTheBuild)
{
    auto assets = make_embedded_assets();
    std::size_t count = 0;
    assets->for_each([&](std::string_view key, const framework::Bytes &) {
        ++count;
        EXPECT_TRUE(assets->get(key)) << key;
    });
    // Would catch a walk that quietly leaves out entries, which the check inside the loop cannot
    // see.
    EXPECT_EQ(count, embedded_asset_table().entries.size());
    auto index = assets->get("/index.html");
    ASSERT_TRUE(index);
    auto page = text_of(*index);
    EXPECT_NE(page.find("<title>Velmor - 智能工作台</title>"), std::string::npos);
    EXPECT_NE(page.find("id=\"fw-theme-preload-script\""), std::string::npos);
    // Files with the same bytes share one stored stream.
    std::map<std::string, std::uint32_t> offset_of_content;
    for (const auto &entry : embedded_asset_table().entries) {
        // try_emplace keeps the offset of the first file with this content. A later file with
        // equal bytes gets that offset back and must have the same one itself.
        auto [first, inserted] = offset_of_content.try_emplace(text_of(*assets->get(entry.key)), entry.offset);
        EXPECT_EQ(first->second, entry.offset) << entry.key;
    }
    // One digest per script asset, in the form a content-security policy lists.
    std::size_t scripts = 0;
    // Each comparison adds 0 or 1, which counts the script files.
    assets->for_each([&](std::string_view key, const framework::Bytes &) { scripts += key.ends_with(".js"); });
    auto digests = assets->script_digests("/index.html");
    EXPECT_EQ(digests.size(), scripts);
    // 53 is 8 characters for the opening quote and "sha256-", 44 for the Base64 form of 32 bytes,
    // and 1 for the closing quote. 32 bytes always leave exactly one "=" of padding.
    for (const auto &digest : digests)
        EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("='") && digest.size() == 53) << digest;
}

}  // namespace
}  // namespace velmor::context
