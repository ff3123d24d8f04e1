#include "reveal.hpp"

#include "../store/test_app.hpp"

#include "framework/plugins/simple_plugins.hpp"

#include <gtest/gtest.h>

using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;

namespace {

// The opener's global scope as the application grants it.
framework::ResolvedScopes granted_scopes()
{
    framework::ResolvedScopes scopes;
    scopes.checked = true;
    scopes.global = framework::Scope{
        {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}, {}};
    return scopes;
}

}  // namespace

TEST(Opener, OpensOnlyAddressesOfTheGrantedSchemes)
{
    struct Case {
        std::string_view url;
        bool granted;     // by the opener's global scope
        bool shell_rule;  // by the shell's own pattern, for calls that skip the grant check
    };
    const Case cases[] = {
        {"https://velmor.ai/docs?x=1", true, true},
        {"http://example.com", true, true},
        {"http://127.0.0.1:4096/", false, true},  // the grant's "http://*" names no port
        {"mailto:team@velmor.ai", true, true},
        {"tel:4912345", true, true},
        {"tel:+4912345", true, false},
        {"file:///home/u/.bashrc", false, false},
        {"file:/etc/passwd", false, false},
        {"/usr/bin/xterm", false, false},
        {"https://example.com/evil.desktop", false, false},
        {"ftp://example.com/file", false, false},
        {"smb://server/share", false, false},
        {"javascript:alert(1)", false, false},
        {"velmor://open", false, false},
        {"", false, false},
    };
    auto scopes = granted_scopes();
    framework::ResolvedScopes unchecked;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.url});
        EXPECT_EQ(framework::opener::detail::url_allowed(scopes, c.url), c.granted);
        EXPECT_EQ(framework::opener::detail::url_allowed(unchecked, c.url), c.shell_rule);
    }
}

TEST(Opener, RefusedCallsNameTheReason)
{
    framework::plugin_testing::TestApp app;
    auto plugin = framework::plugins::opener();
    struct Case {
        std::string command;
        Json args;
        std::string message;
    };
    const Case cases[] = {
        {"open_url", {{"url", "file:///etc/passwd"}}, "Opening this address is not allowed"},
        {"open_url", {{"url", "/tmp/x.desktop"}}, "Opening this address is not allowed"},
        {"open_url", Json::object(), "invalid args `url` for command `plugin:opener|open_url`: expected a string"},
        {"reveal_item_in_dir", {{"path", "/no/such/file/anywhere"}}, "The file to show does not exist"},
        {"reveal_item_in_dir", {{"path", "relative/path"}}, "The file to show does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        framework::Invocation invocation{"plugin:opener|" + c.command, c.args, "main", "main", granted_scopes()};
        Answer answer;
        auto responder = answer.responder();
        ASSERT_TRUE(plugin->handle(app, c.command, invocation, responder));
        ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
        ASSERT_FALSE(**answer.value);
        EXPECT_EQ((*answer.value)->error().message, c.message);
    }
}
