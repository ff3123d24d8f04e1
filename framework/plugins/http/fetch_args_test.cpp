/*
 * Checks how page arguments become a FetchRequest, which error texts refusals carry, and how body
 * pieces go back as JSON. The tests call the parsing functions directly, with no client and no
 * network. Most pass granted_scopes(), so that a refusal stems from the argument under test and
 * not from the URL.
 */
#include "fetch_args.hpp"

#include <gtest/gtest.h>

namespace framework::http {
namespace {

// The scopes that the grant set gives every http command.
ResolvedScopes granted_scopes()
{
    Scope scope;
    scope.allow = {Json{{"url", "http://*"}}, Json{{"url", "https://**"}}, Json{{"url", "http://*:*/*"}}};
    return ResolvedScopes{{scope}, std::nullopt, true};
}

TEST(FetchArgs, AcceptsOnlyUrlsInTheGrantedScopes)
{
    struct Case {
        std::string url;
        bool allowed;
    };
    // "not a url" is expected to fail with the scope text and not as a malformed `url` argument,
    // because parse_fetch_args itself only asks for a string and leaves the rest to the scope
    // check.
    const Case cases[] = {
        {"http://127.0.0.1:4096/global/event", true},       // the local agent server
        {"http://127.0.0.1:4096/session/abc/message?directory=%2Fw", true},
        {"https://api.example.com/v1/models", true},
        {"https://example.com", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"velmor-app://localhost/index.html", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto request = parse_fetch_args(Json{{"method", "GET"}, {"url", c.url}}, granted_scopes());
        EXPECT_EQ(static_cast<bool>(request), c.allowed);
        // EXPECT_EQ does not stop the test, so error() is read only when there really is one.
        if (!c.allowed && !request) {
            EXPECT_EQ(request.error().message, "url not allowed on the configured scope: " + c.url);
        }
    }
    // Without scopes even a plain https URL is refused. The method is left out as well, which is
    // fine because it defaults to GET.
    auto without_scopes = parse_fetch_args(Json{{"url", "https://example.com"}}, ResolvedScopes{});
    ASSERT_FALSE(without_scopes);
    EXPECT_EQ(without_scopes.error().message, "url not allowed on the configured scope: https://example.com");
}

TEST(FetchArgs, ReadsMethodHeadersAndBase64BodyAndLeavesFramingToTheClient)
{
    // One request covers several rules: "post" is capitalized, the two framing headers vanish, the
    // header with an empty value stays, and the base64 text is decoded.
    auto request = parse_fetch_args(Json{{"method", "post"},
                                         {"url", "https://example.com/x"},
                                         {"headers", Json::array({Json::array({"Content-Type", "application/json"}), Json::array({"X-Empty", ""}),
                                                                   Json::array({"Content-Length", "99"}),
                                                                   Json::array({"Transfer-Encoding", "chunked"})})},
                                         {"body", "AAH/"}},
                                    granted_scopes());
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->headers, (HeaderList{{"Content-Type", "application/json"}, {"X-Empty", ""}}));
    EXPECT_TRUE(request->has_body);
    // The length 3 is given because the text starts with a NUL, at which a plain C string would
    // end.
    EXPECT_EQ(request->body, std::string("\x00\x01\xff", 3));
}

TEST(FetchArgs, ReadsABodyGivenAsBytes)
{
    // The second, empty value checks that zero bytes still count as a body.
    for (const auto &bytes : {std::vector<std::uint8_t>{0, 1, 255}, std::vector<std::uint8_t>{}}) {
        auto request = parse_fetch_args(Json{{"method", "PUT"}, {"url", "https://example.com/x"}, {"body", Json::binary(bytes)}},
                                        granted_scopes());
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_TRUE(request->has_body);
        EXPECT_EQ(request->body, std::string(bytes.begin(), bytes.end()));
    }
}

TEST(FetchArgs, RefusesMalformedArgumentsWithTheirKey)
{
    struct Case {
        Json args;
        std::string error;
    };
    // Each case breaks one argument and keeps the others valid or absent, since parsing stops at
    // the first error. "GE T" fails on its space, which is no token character; the header value
    // fails on its line break; the number 5 is neither bytes, text nor null. The command in the
    // texts is the default, "fetch".
    const Case cases[] = {
        {Json::object(), "invalid args `url` for command `fetch`: expected a URL text"},
        {Json{{"url", "https://example.com"}, {"method", "GE T"}},
         "invalid args `method` for command `fetch`: expected an HTTP method"},
        {Json{{"url", "https://example.com"}, {"headers", Json::array({Json::array({"X-Injected", "a\r\nHost: evil"})})}},
         "invalid args `headers` for command `fetch`: invalid value for header X-Injected"},
        {Json{{"url", "https://example.com"}, {"headers", Json::array({Json::array({"Bad Name", "a"})})}},
         "invalid args `headers` for command `fetch`: invalid header name Bad Name"},
        {Json{{"url", "https://example.com"}, {"headers", Json::array({Json::array({"only-name"})})}},
         "invalid args `headers` for command `fetch`: expected a list of [name, value] pairs"},
        {Json{{"url", "https://example.com"}, {"body", "***"}},
         "invalid args `body` for command `fetch`: expected base64 text"},
        {Json{{"url", "https://example.com"}, {"body", 5}},
         "invalid args `body` for command `fetch`: expected bytes, base64 text or null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto request = parse_fetch_args(c.args, granted_scopes());
        // Fatal, unlike the check after it, because error() may only be read from a failed result.
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message, c.error);
    }
    // -1 is stored as a signed number, which parse_request_id does not take.
    auto id = parse_request_id(Json{{"rid", -1}}, "fetch_read_body");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "invalid args `rid` for command `fetch_read_body`: expected a request id");
}

TEST(FetchArgs, BodyPiecesCarryTheirBytesAsTheyAre)
{
    // Six bytes, with the length given because the first is NUL. The mix of NUL, a byte that is
    // not valid UTF-8, a line break and JSON punctuation would show up any escaping or text
    // conversion.
    std::string bytes{"\0\xff\r\n{\"", 6};
    auto piece = chunk_to_json(BodyChunk{bytes, false});
    EXPECT_EQ(piece["done"], false);
    ASSERT_TRUE(piece["data"].is_binary());
    EXPECT_EQ(piece["data"].get_binary(), std::vector<std::uint8_t>({0, 0xff, '\r', '\n', '{', '"'}));
    // The closing piece has no "data" key at all, not an empty one.
    EXPECT_EQ(chunk_to_json(BodyChunk{{}, true}), Json({{"done", true}}));
}

}  // namespace
}  // namespace framework::http
