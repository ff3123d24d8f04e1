/*
 * Checks the request functions against an in-memory AssetProvider. Each test fills a MapAssets,
 * sends URLs through answer_page_request or answer_scheme_request and compares fields of the
 * response. The asset bodies are short distinct words, so a body tells which key was served,
 * including when a fallback stepped in.
 */
#include "framework/assets.hpp"

#include "framework/config.hpp"

#include <map>

#include <gtest/gtest.h>

namespace framework {
namespace {

// The transparent comparator std::less<> lets get() search with a string_view without building a
// std::string first.
class MapAssets final : public AssetProvider {
public:
    explicit MapAssets(std::map<std::string, std::string, std::less<>> files) : m_files(std::move(files)) {}

    std::optional<Bytes> get(std::string_view key) const override
    {
        auto found = m_files.find(key);
        if (found == m_files.end())
            return std::nullopt;
        // Hands out a copy, so the page repair in the code under test cannot alter the stored
        // files.
        return Bytes(found->second.begin(), found->second.end());
    }
    // The request functions look assets up through get() alone, so this and script_digests can
    // stay empty.
    void for_each(const std::function<void(std::string_view, const Bytes &)> &) const override {}
    std::vector<std::string> script_digests(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string, std::less<>> m_files;
};

std::string body(const PageResponse &response)
{
    return {response.body.begin(), response.body.end()};
}

TEST(PageRequest, DecodesThePathBeforeTheLookup)
{
    // "/%zzA.txt" and "/%zz%41.txt" exist side by side so that decoding once can be told from
    // decoding twice: "/%zz%2541.txt" must reach the second, and a second pass would reach the
    // first.
    const MapAssets assets{{
        {"/index.html", "index"},
        {"/a b.txt", "spaced"},
        {"/100%.txt", "percent"},
        {"/%zzA.txt", "stray"},
        {"/%zz%41.txt", "literal"},
        {"/知舟.txt", "wide"},
    }};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a%20b.txt", "spaced"},
        {"/a%20b.txt?x=1#top", "spaced"},
        {"/100%.txt", "percent"},                    // a "%" without two hex digits stays as it is
        {"/%zz%41.txt", "stray"},                    // the stray "%" stays, the escape after it is decoded
        {"/%zz%2541.txt", "literal"},                // "%25" is a "%" that is not decoded again
        {"/%E7%9F%A5%E8%88%9F.txt", "wide"},
        {"/%E7%9F.txt", "index"},                    // malformed UTF-8 names no asset
        {"/", "index"},
        {"/route/of/the/app/", "index"},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(std::string{path});
        auto response = answer_page_request(assets, "velmor-app://localhost" + std::string{path}, "velmor-app://localhost");
        // A lookup that matches nothing still ends at "/index.html", so every case expects 200,
        // and only the body shows the miss.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(body(response), expected);
    }
}

TEST(PageRequest, RepairsMalformedTextOfPages)
{
    // The literal is split after \xff because "b" is a hex digit and would be read as part of the
    // escape.
    const MapAssets assets{{{"/index.html", "<p>a\xff" "b</p>"}}};
    auto response = answer_page_request(assets, "velmor-app://localhost/", "velmor-app://localhost");
    // The three bytes EF BF BD are U+FFFD in UTF-8: the one bad byte is replaced and its
    // neighbours stay.
    EXPECT_EQ(body(response), "<p>a\xEF\xBF\xBD" "b</p>");
    EXPECT_EQ(response.content_type, "text/html");
}

// The route case matters most: its URL has no ".html", yet the policy must come along because the
// asset served is the index page.
TEST(PageRequest, SendsThePolicyWithPagesOnly)
{
    const MapAssets assets{{{"/index.html", "<p>page</p>"}, {"/frame.html", "<p>frame</p>"}, {"/app.js", "run()"}}};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "script-src 'self'"},
        {"/frame.html", "script-src 'self'"},
        {"/some/route", "script-src 'self'"},  // answered with the index page
        {"/app.js", ""},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(std::string{path});
        auto response = answer_page_request(assets, "velmor-app://localhost" + std::string{path},
                                            "velmor-app://localhost", "script-src 'self'");
        EXPECT_EQ(response.security_policy, expected);
    }
    // When the caller passes no policy, even a page carries an empty one.
    EXPECT_EQ(answer_page_request(assets, "velmor-app://localhost/", "velmor-app://localhost").security_policy, "");
}

TEST(SchemeRequest, FrameHostsServeOnlyTheirOwnFolderAtTheirOwnOrigin)
{
    const MapAssets assets{{
        {"/index.html", "app"},
        {"/app.js", "run()"},
        {"/viewer/index.html", "viewer"},
        {"/viewer/frame.js", "frame()"},
    }};
    // The frame host's policy differs from the app's "script-src 'self'", which shows whose policy
    // a response carries.
    const std::vector<FrameHost> hosts{{"viewer", "default-src 'none'"}};
    struct Case {
        std::string_view url;
        int status;
        std::string_view body;
        std::string_view allow_origin;
        std::string_view policy;
    };
    const Case cases[] = {
        {"velmor-app://localhost/", 200, "app", "velmor-app://localhost", "script-src 'self'"},
        {"velmor-app://localhost/route", 200, "app", "velmor-app://localhost", "script-src 'self'"},
        {"velmor-app://viewer/", 200, "viewer", "velmor-app://viewer", "default-src 'none'"},
        {"velmor-app://viewer?x=1", 200, "viewer", "velmor-app://viewer", "default-src 'none'"},
        {"velmor-app://viewer/frame.js", 200, "frame()", "velmor-app://viewer", ""},
        // The frame host has no fallback to the app's pages or scripts.
        {"velmor-app://viewer/route", 404, "", "velmor-app://viewer", ""},
        {"velmor-app://viewer/app.js", 404, "", "velmor-app://viewer", ""},
        {"velmor-app://viewer/../index.html", 404, "", "velmor-app://viewer", ""},
        {"velmor-app://viewer/%2E%2E/index.html", 404, "", "velmor-app://viewer", ""},
        // The app's origin does not serve the frame host's folder as its own.
        {"velmor-app://localhost/viewer/", 404, "", "velmor-app://localhost", ""},
        {"velmor-app://localhost/viewer/frame.js", 404, "", "velmor-app://localhost", ""},
        // Hosts nobody registered, and hosts that only start like a known one.
        {"velmor-app://other/", 404, "", "velmor-app://localhost", ""},
        {"velmor-app://viewer.evil/", 404, "", "velmor-app://localhost", ""},
        {"velmor-app://localhost.evil/", 404, "", "velmor-app://localhost", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.url});
        auto response = answer_scheme_request(assets, c.url, "script-src 'self'", hosts);
        EXPECT_EQ(response.status, c.status);
        // The 404 body is a message naming the path; the table leaves it blank, so it is not
        // compared.
        if (c.status == 200) {
            EXPECT_EQ(body(response), c.body);
        }
        // Checked for refusals too: a frame host's 404 names its own origin, while a URL of an
        // unknown host gets the app's.
        EXPECT_EQ(response.allow_origin, c.allow_origin);
        EXPECT_EQ(response.security_policy, c.policy);
    }
}

}  // namespace
}  // namespace framework
