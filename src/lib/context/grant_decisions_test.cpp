// Decisions of the built-in grant set for page calls.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velmor/context/context.hpp"

#include "framework/grants.hpp"
#include "http/fetch_args.hpp"

namespace velmor::context {
namespace {

// The remote page shares the main window's labels and the other window shares its local URL, so
// each differs from the main window in one respect. A refusal then shows which one mattered: the
// origin or the window.
const framework::CallOrigin main_window{true, "velmor-app://localhost/", "main", "main"};
const framework::CallOrigin remote_page{false, "https://example.com/", "main", "main"};
const framework::CallOrigin other_window{true, "velmor-app://localhost/", "settings", "settings"};

// The same text is expected whether a command is unknown, not granted, or called from the wrong
// place.
std::string refusal(std::string_view command) { return "Command " + std::string{command} + " not allowed by ACL"; }

TEST(GrantDecisions, AllowsOrRefusesEachCall)
{
    const auto grants = build_grant_set();
    struct Case {
        std::string command;
        framework::CallOrigin origin;
        bool allowed;
        // Whether the grants were consulted for an allowed call. Refused rows carry a value too,
        // but it is not compared.
        bool checked;
    };
    // Several rows come in pairs that differ in one thing. Fetching is allowed to the main window
    // and refused to the remote page, and reading a file is granted while asking whether one
    // exists is not, so one grant does not imply a related one.
    const Case cases[] = {
        {"plugin:fs|read_text_file", main_window, true, true},
        {"plugin:fs|read_dir", main_window, true, true},
        {"plugin:fs|exists", main_window, false, true},
        {"plugin:fs|write_text_file", main_window, false, true},
        {"plugin:fs|write_file", main_window, false, true},
        {"plugin:fs|mkdir", main_window, false, true},
        {"plugin:http|fetch", main_window, true, true},
        {"plugin:http|fetch", remote_page, false, true},
        {"plugin:http|fetch_start", main_window, true, true},
        {"plugin:http|fetch_start", remote_page, false, true},
        {"plugin:clipboard-manager|read_text", main_window, false, true},
        {"plugin:window|create", main_window, false, true},
        {"plugin:window|start_dragging", main_window, true, true},
        {"plugin:window|start_dragging", other_window, false, true},
        {"plugin:shell|open", main_window, true, true},
        {"plugin:shell|execute", main_window, false, true},
        {"plugin:decorum|show_snap_overlay", main_window, true, true},
        {"plugin:app|framework_version", main_window, true, true},
        {"plugin:os|hostname", main_window, false, true},
        {"plugin:nonexistent|anything", main_window, false, true},
        // The shell's own commands are never checked, from wherever they come.
        {"ensure_server_ready", main_window, true, false},
        {"kill_sidecar", other_window, true, false},
        {"get_im_status", remote_page, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " from " + c.origin.window + (c.origin.local ? " (local)" : " (remote)"));
        auto decision = framework::check_access(grants, c.command, c.origin);
        // Has to stop the case on a mismatch, because the lines below read either the decision or
        // the error, and just one of them is there.
        ASSERT_EQ(decision.has_value(), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(decision->checked, c.checked);
        } else {
            EXPECT_EQ(decision.error().message, refusal(c.command));
        }
    }
}

TEST(GrantDecisions, ScopesLimitPathsAndUrls)
{
    const auto grants = build_grant_set();
    // Taking the value throws if the command is refused, so a lost grant fails the test and cannot
    // pass for a target outside the scope.
    auto scopes_of = [&](std::string_view command) { return framework::check_access(grants, command, main_window).value(); };
    struct Case {
        std::string command;
        std::string target;
        bool in_scope;
    };
    // The file rows show that absolute and relative paths are both in scope. The web rows vary
    // host, port, path and query over http and https, which stay in scope, and then change the
    // scheme, which does not. The opener rows admit mail and telephone links but no file URL.
    const Case cases[] = {
        {"plugin:fs|read_text_file", "/home/someone/.config/velmor/fernwick.json", true},
        {"plugin:fs|read_file", "/etc/hostname", true},
        {"plugin:fs|stat", "relative/path with spaces", true},
        {"plugin:http|fetch", "http://127.0.0.1:4096/x", true},
        {"plugin:http|fetch", "http://127.0.0.1:4096/session/ses_1/message?directory=%2Ftmp", true},
        {"plugin:http|fetch_send", "http://localhost:4096/global/event", true},
        {"plugin:http|fetch", "https://api.velmor.ai/v1/user", true},
        {"plugin:http|fetch", "https://example.com:8443/a/b", true},
        {"plugin:http|fetch", "http://example.com", true},
        {"plugin:http|fetch", "ftp://example.com/file", false},
        {"plugin:http|fetch", "file:///etc/passwd", false},
        {"plugin:http|fetch", "not a url", false},
        {"plugin:http|fetch_start", "http://127.0.0.1:4096/global/health", true},
        {"plugin:http|fetch_start", "file:///etc/passwd", false},
        {"plugin:opener|open_url", "mailto:team@velmor.ai", true},
        {"plugin:opener|open_url", "tel:12345", true},
        {"plugin:opener|open_url", "https://velmor.ai/docs/start", true},
        {"plugin:opener|open_url", "file:///usr/bin/xterm", false},
        {"plugin:opener|reveal_item_in_dir", "javascript:alert(1)", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.target);
        auto scopes = scopes_of(c.command);
        // File commands carry path patterns and the rest URL patterns, so the command's prefix
        // picks the matcher.
        bool in_scope = c.command.starts_with("plugin:fs|") ? framework::path_in_scopes(scopes, c.target)
                                                             : framework::url_in_scopes(scopes, c.target);
        EXPECT_EQ(in_scope, c.in_scope);
    }
}

// The HTTP facility checks each request against the scopes the grant check resolved.
TEST(GrantDecisions, HttpFetchRefusesUrlsOutsideItsScope)
{
    const auto grants = build_grant_set();
    // Resolved once and used for each URL below, in the order a real call follows: first the
    // grant, then the request's arguments against the scopes the grant brought.
    auto scopes = framework::check_access(grants, "plugin:http|fetch", main_window).value();
    struct Case {
        std::string url;
        bool allowed;
    };
    // The ftp row names the same loopback address as the first row, so its refusal comes from the
    // URL's scheme and not from the host.
    const Case cases[] = {
        {"http://127.0.0.1:4096/x", true},
        {"http://127.0.0.1:4096/session/ses_1/message", true},
        {"https://velmor.ai/api/v1/models?page=2", true},
        {"ftp://127.0.0.1/x", false},
        {"file:///home/someone/.ssh/id_ed25519", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto request = framework::http::parse_fetch_args({{"method", "GET"}, {"url", c.url}}, scopes);
        // As above, a mismatch must end the case before the error is read.
        ASSERT_EQ(request.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(request.error().message, "url not allowed on the configured scope: " + c.url);
        }
    }
}

// The built-in set grants is_focused twice, and the repetition must change nothing. The test
// compares the decision with both entries present against the one after removing an entry.
TEST(GrantDecisions, DuplicateEntriesBehaveAsOne)
{
    auto grants = build_grant_set();
    ASSERT_EQ(grants.allowed.at("plugin:window|is_focused").size(), 2u);
    auto twice = framework::check_access(grants, "plugin:window|is_focused", main_window);
    // Works on this test's own grant set; one of the two entries remains, so the command is still
    // granted.
    grants.allowed["plugin:window|is_focused"].pop_back();
    auto once = framework::check_access(grants, "plugin:window|is_focused", main_window);
    ASSERT_TRUE(twice && once);
    EXPECT_EQ(twice->command.size(), once->command.size());
    EXPECT_EQ(twice->global.has_value(), once->global.has_value());
    // The remaining entry still names the main window alone, so another window gets nothing from
    // it.
    EXPECT_FALSE(framework::check_access(grants, "plugin:window|is_focused", other_window));

    // A scoped command granted twice still runs with its one scope.
    grants.allowed["plugin:http|fetch"].push_back(grants.allowed["plugin:http|fetch"].front());
    // Both entries point to the same scope id, so the decision lists that scope once; counting by
    // entry would give two.
    EXPECT_EQ(framework::check_access(grants, "plugin:http|fetch", main_window)->command.size(), 1u);
}

// Covers both levels at which a denial works: a pattern within a command's scope, which takes out
// some targets, and an entry in the denied list, which takes out the whole command.
TEST(GrantDecisions, DenyListsWinOverAllowLists)
{
    auto grants = build_grant_set();
    // This is the id of the scope that fetch runs with, so renumbering the scopes would make the
    // test edit another command's scope, or throw if the id is gone.
    grants.command_scopes.at(5).deny.push_back({{"url", "http://*:6666/*"}});
    auto scopes = framework::check_access(grants, "plugin:http|fetch", main_window).value();
    EXPECT_TRUE(framework::url_in_scopes(scopes, "http://127.0.0.1:4096/x"));
    // The two URLs differ in the port alone: 4096 misses the deny pattern and stays in scope, 6666
    // matches it and drops out.
    EXPECT_FALSE(framework::url_in_scopes(scopes, "http://127.0.0.1:6666/x"));

    // The denied entry is a copy of the allowing one, so the same caller matches both lists, and
    // the denial has to win.
    grants.denied["plugin:fs|read_file"].push_back(grants.allowed.at("plugin:fs|read_file").front());
    EXPECT_EQ(framework::check_access(grants, "plugin:fs|read_file", main_window).error().message,
              refusal("plugin:fs|read_file"));
}

// Pins the size of the grant set, so a grant gained or lost by accident shows up here. An intended
// change has to update these numbers.
TEST(GrantDecisions, GrantSetHasItsFullShape)
{
    const auto grants = build_grant_set();
    // This setting is what lets the shell's own commands through unchecked, even from a remote
    // page, in the first test.
    EXPECT_FALSE(grants.app_commands_checked);
    // Counts commands and not entries: is_focused has two entries but adds one.
    EXPECT_EQ(grants.allowed.size(), 166u);
    EXPECT_TRUE(grants.denied.empty());
    EXPECT_EQ(grants.command_scopes.size(), 10u);
    ASSERT_EQ(grants.global_scopes.size(), 1u);
    EXPECT_EQ(grants.global_scopes.at("opener").allow.size(), 4u);
    // Holds for every entry, and explains the refusals above: a remote page fails on the origin,
    // the settings window on the window list.
    for (const auto &[command, entries] : grants.allowed) {
        SCOPED_TRACE(command);
        for (const auto &entry : entries) {
            EXPECT_EQ(entry.origin, framework::OriginKind::Local);
            EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(entry.webviews.empty());
        }
    }
    // Not the id fetch uses, so the two commands have separate scopes and a pattern denied in one
    // does not reach the other.
    EXPECT_EQ(grants.allowed.at("plugin:http|fetch_send").front().scope_id, 7u);
    // The double asterisk matters, since a single one would stop at the first slash and leave out
    // nested paths.
    EXPECT_EQ(grants.command_scopes.at(1).allow.front(), framework::Json({{"path", "**"}}));
}

// A single asterisk and a question mark stay within one path segment, while a double asterisk
// crosses slashes and also matches empty text.
TEST(Glob, MatchesWithinAndAcrossSegments)
{
    struct Case {
        std::string pattern, text;
        bool matches;
    };
    const Case cases[] = {
        {"**", "/any/path/at/all", true}, {"**", "", true},          {"main", "main", true},
        {"main", "main2", false},         {"*", "main", true},         {"*", "a/b", false},
        {"/home/*/x", "/home/u/x", true}, {"/home/*/x", "/home/u/v/x", false},
        {"/home/**/x", "/home/u/v/x", true}, {"ma?n", "main", true},   {"ma?n", "ma/n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text);
        EXPECT_EQ(framework::glob_match(c.pattern, c.text), c.matches);
    }
}

}  // namespace
}  // namespace velmor::context
