/*
 * Checks the list rewriting through a table of inputs and exact outputs, then the environment
 * wrapper on real variables. Exact comparison also fixes the order: existing pieces first, with
 * their spelling kept, then the missing hosts.
 */
#include "startup/proxy_env.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmor::startup {
namespace {

struct ProxyCase {
    std::optional<std::string_view> value;
    std::string_view expected;
};

TEST(LoopbackExemptions, AddsMissingLoopbackHostsAndNormalisesTheList)
{
    // In the third row "LOCALHOST" already counts as localhost, so only the two numeric hosts are
    // appended and its capitals stay.
    const ProxyCase cases[] = {
        {std::nullopt, "127.0.0.1,localhost,::1"},
        {"", "127.0.0.1,localhost,::1"},
        {" intranet , ,LOCALHOST", "intranet,LOCALHOST,127.0.0.1,::1"},
        {"127.0.0.1:8080", "127.0.0.1:8080,127.0.0.1,localhost,::1"},
        {" ::1 ,localhost,, 127.0.0.1 ", "::1,localhost,127.0.0.1"},
        {" a , ,b", "a,b,127.0.0.1,localhost,::1"},
        {"\u3000corp\u00a0,\tlocalhost\n", "corp,localhost,127.0.0.1,::1"},   // Unicode white space is trimmed
        {"\v\u0085corp\u2029", "corp,127.0.0.1,localhost,::1"},             // vertical tab and next line count too
        {"\u2003", "127.0.0.1,localhost,::1"},                                // a piece of white space alone is empty
        {"\xff\xfe,example", "127.0.0.1,localhost,::1"},                       // not UTF-8: starts from empty
        {"LocalHost.localdomain", "LocalHost.localdomain,127.0.0.1,localhost,::1"},
    };
    for (const auto &c : cases) {
        // Names the failing row by its input, and tells an unset value from an empty one.
        SCOPED_TRACE(c.value ? std::string{*c.value} : std::string{"<unset>"});
        EXPECT_EQ(with_loopback_exemptions(c.value), c.expected);
    }
}

TEST(LoopbackExemptions, RewritesBothVariablesSeparately)
{
    ::setenv("NO_PROXY", "corp", 1);
    ::unsetenv("no_proxy");
    // One variable has a value and the other is unset, so a value carried over from the first to
    // the second would show.
    ensure_loopback_no_proxy("NO_PROXY");
    ensure_loopback_no_proxy("no_proxy");
    EXPECT_STREQ(std::getenv("NO_PROXY"), "corp,127.0.0.1,localhost,::1");
    EXPECT_STREQ(std::getenv("no_proxy"), "127.0.0.1,localhost,::1");
}

}  // namespace
}  // namespace velmor::startup
