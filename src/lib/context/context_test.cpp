/*
 * Checks the built-in configuration as the app receives it: the update key and feed, the content
 * policies of the page and of the PDF frame, and the assembled context. The policy tests first
 * split the text into a map of directives, so they compare the sources of one directive and do not
 * depend on the order of the whole.
 */
#include "velmor/context/context.hpp"

#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

namespace velmor::context {
namespace {

// Strict decoding: no characters are ignored, so a stray line break makes it fail. The buffer
// starts as long as the text, which is ample because four characters give at most three bytes, and
// is then cut to the real length.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The updater verifies downloads against this key, so a malformed one would refuse every update.
TEST(BuiltInConfig, UpdateKeyIsAMinisignPublicKeyFile)
{
    auto config = build_config();
    const auto &updater = config.plugins.at("updater");
    auto encoded = updater.at("pubkey").get<std::string>();
    ASSERT_EQ(encoded.size(), 152u);

    auto file = base64_decode(encoded);
    ASSERT_TRUE(file);
    auto newline = file->find('\n');
    ASSERT_NE(newline, std::string::npos);
    auto comment = file->substr(0, newline);
    // The key line is base64 again inside the decoded file, and its line break must go before the
    // second decoding.
    auto key_line = file->substr(newline + 1);
    ASSERT_TRUE(key_line.ends_with('\n'));
    key_line.pop_back();
    ASSERT_TRUE(comment.starts_with("untrusted comment: "));

    auto key = base64_decode(key_line);
    ASSERT_TRUE(key);
    // Two algorithm bytes, eight of key id and the 32-byte Ed25519 key: 42 in all.
    ASSERT_EQ(key->size(), 2u + 8u + crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(key->substr(0, 2), "Ed");
    // The comment names the key id, written as hex of the little-endian number.
    char id[17];
    // Walks the id from byte 9 down to byte 2, two digits a step. Each terminating null is
    // overwritten by the next step, and the last lands in id[16], hence the 17 characters.
    for (int i = 0; i < 8; ++i)
        std::snprintf(id + 2 * i, 3, "%02X", static_cast<unsigned char>((*key)[2 + 7 - i]));
    EXPECT_TRUE(comment.ends_with(id)) << comment << " vs " << id;

    auto endpoints = updater.at("endpoints");
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/velmor-updates/latest.json"));
    EXPECT_TRUE(endpoints[1].get<std::string>().ends_with("/releases/latest/download/latest.json"));
    for (const auto &endpoint : endpoints)
        EXPECT_TRUE(endpoint.get<std::string>().starts_with("https://"));
}

// The directives of the pages' policy, each as "name sources".
std::map<std::string, std::string> directives(const std::string &policy)
{
    // For "default-src 'self'; object-src 'none'" the first item ends at the semicolon and the
    // second loses its leading blank, giving two entries. A directive without sources maps to an
    // empty text.
    std::map<std::string, std::string> found;
    std::size_t at = 0;
    while (at < policy.size()) {
        auto end = policy.find(';', at);
        auto item = policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The last directive has no semicolon after it, so the position jumps to the end and the
        // loop stops.
        at = end == std::string::npos ? policy.size() : end + 1;
        item.erase(0, item.find_first_not_of(' '));
        auto space = item.find(' ');
        found[item.substr(0, space)] = space == std::string::npos ? "" : item.substr(space + 1);
    }
    return found;
}

TEST(BuiltInConfig, PagePolicyAdmitsOnlyTheAppsScriptsAndNamedHosts)
{
    auto config = build_config();
    ASSERT_TRUE(config.security.csp);
    auto policy = directives(*config.security.csp);
    // A directive missing from the policy reads as empty text through the map's index operator,
    // and so fails the comparison.
    EXPECT_EQ(policy["default-src"], "'self'");
    EXPECT_EQ(policy["script-src"], "'self' 'wasm-unsafe-eval'");
    EXPECT_EQ(policy["object-src"], "'none'");
    EXPECT_EQ(policy["base-uri"], "'none'");
    EXPECT_EQ(policy["form-action"], "'none'");
    // No directive that loads something admits every host or any remote web address but the named ones.
    const std::set<std::string> named{"https://api.velmor.ai", "https://api.siliconflow.cn",
                                      "https://embed.diagrams.net"};
    for (const auto &[name, sources] : policy) {
        SCOPED_TRACE(name);
        std::istringstream words{sources};
        for (std::string source; words >> source;) {
            EXPECT_NE(source, "*");
            EXPECT_NE(source, "'unsafe-eval'");
            // A bare scheme as a source would admit every host reachable over it.
            EXPECT_NE(source, "http:");
            EXPECT_NE(source, "https:");
            const bool web =
                source.starts_with("https://") || source.starts_with("http://") || source.starts_with("ws");
            const bool loopback =
                source.find("://127.0.0.1:") != std::string::npos || source.find("://localhost:") != std::string::npos;
            EXPECT_TRUE(!web || named.contains(source) || loopback) << source;
        }
    }
    EXPECT_EQ(policy["frame-src"].find("https://embed.diagrams.net") != std::string::npos, true);
    // The loop above accepts a named host in whichever directive it stands, so style sheets need
    // this check of their own.
    EXPECT_EQ(policy["style-src"].find("https://"), std::string::npos);
}

TEST(BuiltInConfig, PdfPreviewFrameIsAnOriginOfItsOwnThatOnlyTheAppMayHold)
{
    auto config = build_config();
    ASSERT_EQ(config.security.frame_hosts.size(), 1u);
    const auto &host = config.security.frame_hosts.front();
    EXPECT_EQ(host.host, "pdf-preview");
    auto policy = directives(host.csp);
    EXPECT_EQ(policy["default-src"], "'none'");
    EXPECT_EQ(policy["script-src"], "'self'");
    EXPECT_EQ(policy["frame-ancestors"], "velmor-app://localhost");
    EXPECT_EQ(policy["form-action"], "'none'");
    // These two fall back to default-src, which is 'none', so their absence is what blocks
    // connections and images in the frame. The test uses contains, as indexing would add the
    // entry.
    EXPECT_FALSE(policy.contains("connect-src"));
    EXPECT_FALSE(policy.contains("img-src"));
    // The app's page may frame it.
    auto page = directives(*config.security.csp);
    // Both sides have to agree: the frame names the app's origin as its ancestor, and the page
    // names the frame's host as a source.
    EXPECT_NE(page["frame-src"].find("velmor-app://pdf-preview"), std::string::npos);
}

TEST(BuiltInConfig, ContextIsComplete)
{
    auto context = build_context();
    // The core script and 13 plugin scripts; a change to the list in build_context has to change
    // this number too.
    EXPECT_EQ(context.page_scripts.size(), 14u);
    for (auto script : context.page_scripts)
        EXPECT_FALSE(script.empty());
    ASSERT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.config.windows.front().label, "main");
    EXPECT_FALSE(context.config.windows.front().create);
    EXPECT_EQ(context.config.plugins.size(), 2u);
    EXPECT_EQ(context.config.plugins.at("deep-link"), framework::Json::parse(R"({"desktop":{"schemes":["velmor"]}})"));
    // Has to follow the version set by the build. A version text that cannot be parsed would give
    // a default version instead, which this also catches.
    EXPECT_EQ(context.package.version.patch, 22u);
    EXPECT_EQ(context.package.version_text, context.config.version);
    // At four bytes a pixel this is 1024 pixels, as in a 32 by 32 icon.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
    ASSERT_TRUE(context.assets);
    // The lookup decompresses the page, so this shows that its stream is whole and not merely
    // listed.
    EXPECT_TRUE(context.assets->get("/index.html"));
}

}  // namespace
}  // namespace velmor::context
