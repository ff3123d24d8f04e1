/*
 * Checks the loopback test, the port rules and the reading of the engine's configuration, chiefly
 * with tables of input and expected result. Each table loop sets a SCOPED_TRACE, so a failing row
 * names its own input. The configuration cases go through both steps, first read_engine_config and
 * then get_server_url_from_config with a string stream in place of the real output. One test
 * changes FERNWICK_PORT for the whole process and removes it again before its last check.
 */
#include "supervisor/address.hpp"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace velmor::supervisor {
namespace {

TEST(UrlIsLocalhost, AcceptsOnlyLoopbackHosts)
{
    const std::pair<std::string_view, bool> cases[] = {
        {"http://localhost:4096", true},
        {"http://LOCALHOST:4096/base/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://[::1]:4096", true},
        {"http://0.0.0.0:4096", false},
        {"http://localhost.localdomain", false},
        {"http://128.0.0.1", false},
        {"http://[fe80::1]:80", false},
        {"http://example.com", false},
        {"not a url", false},
        {"", false},
        {"file:///tmp/x", false},
    };
    for (const auto &[url, expected] : cases) {
        SCOPED_TRACE(std::string{url});
        EXPECT_EQ(url_is_localhost(url), expected);
    }
}

TEST(SidecarPort, ReadsPortVariableStrictly)
{
    // The limits sit side by side: 65535 is the largest value a 16-bit port holds and 65536 is the
    // first one refused. Leading zeros are harmless, so "00080" gives 80, but one space on either
    // side makes the text no port.
    const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
        {"4096", 4096},   {"+4096", 4096}, {"0", 0},           {"65535", 65535}, {"00080", 80},
        {"4096 ", {}},    {" 4096", {}},   {"-1", {}},         {"65536", {}},    {"abc", {}},
        {"", {}},         {"+", {}},       {"++1", {}},        {"4096x", {}},    {"99999999999999999999", {}},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(std::string{value});
        EXPECT_EQ(parse_port_variable(value), expected);
    }
}

TEST(SidecarPort, FallsBackToAFreeLoopbackPort)
{
    ::setenv("FERNWICK_PORT", "+4321", 1);
    EXPECT_EQ(get_sidecar_port().value(), 4321u);
    ::setenv("FERNWICK_PORT", "4096 ", 1);
    // The trailing space makes the variable unreadable, so the system picks the port. Its number
    // can't be known beforehand, hence the check that it is merely above zero.
    auto port = get_sidecar_port();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0u);
    ::unsetenv("FERNWICK_PORT");
    EXPECT_GT(get_sidecar_port().value(), 0u);
}

// One row of the table below: the text the engine prints, the URL expected from it and whether the
// port message must appear.
struct ConfigCase {
    std::string_view output;
    std::optional<std::string> url;  // nothing: no URL (unreadable or no port)
    bool prints_port;
};

TEST(EngineConfig, MapsTheServerBlockToAUrl)
{
    const ConfigCase cases[] = {
        {R"({"server":{"port":4096}})", "http://127.0.0.1:4096", true},
        {R"({"server":{"port":8080,"hostname":"0.0.0.0"}})", "http://127.0.0.1:8080", true},
        {R"({"server":{"port":8080,"hostname":"::"}})", "http://[::1]:8080", true},
        {R"({"server":{"port":8080,"hostname":"fe80::1"}})", "http://[fe80::1]:8080", true},
        {R"({"server":{"port":8080,"hostname":"[::1]"}})", "http://[::1]:8080", true},
        {R"({"server":{"port":8080,"hostname":"localhost"}})", "http://localhost:8080", true},
        {R"({"server":{"port":8080,"hostname":""}})", "http://:8080", true},
        {R"({"server":{"port":70000}})", "http://127.0.0.1:70000", true},
        {R"(  {"model":"x","server":{"port":1,"extra":[1,{"port":"x"}]},"other":{"server":1}}  )", "http://127.0.0.1:1", true},
        {R"({"server":{"port":1},"x":1,"x":2})", "http://127.0.0.1:1", true},   // unknown keys may repeat
        {R"({"server":{"hostname":"h"}})", std::nullopt, false},
        {R"({"server":null})", std::nullopt, false},
        {R"({"model":"x"})", std::nullopt, false},
        {R"({"server":{"port":null}})", std::nullopt, false},
        {R"({"server":{"port":-1}})", std::nullopt, false},
        {R"({"server":{"port":4096.0}})", std::nullopt, false},
        {R"({"server":{"port":4294967296}})", std::nullopt, false},
        {R"({"server":{"port":"4096"}})", std::nullopt, false},
        {R"({"server":{"port":1,"hostname":5}})", std::nullopt, false},
        {R"({"server":"x"})", std::nullopt, false},
        {R"({"server":{"port":1,"port":2}})", std::nullopt, false},
        {R"({"server":{"port":1},"server":{"port":2}})", std::nullopt, false},
        {"Welcome to your shell\n{\"server\":{\"port\":1}}", std::nullopt, false},
        {R"({"server":{"port":1}} trailing)", std::nullopt, false},
        {"{\"server\":{\"port\":1,\"hostname\":\"\xff\"}}", std::nullopt, false},
        {"[]", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.output});
        std::ostringstream out;
        std::optional<std::string> url;
        // An unreadable record skips the second step, so `url` stays empty and nothing is printed,
        // just as for a record without a port.
        if (auto config = read_engine_config(c.output))
            url = get_server_url_from_config(*config, out);
        EXPECT_EQ(url, c.url);
        // rfind with position 0 can match at the very start only, which makes it a prefix test.
        EXPECT_EQ(out.str().rfind("server.port found in FW config: ", 0) == 0, c.prints_port) << out.str();
    }
}

TEST(EngineConfig, PrintsThePortItFound)
{
    std::ostringstream out;
    auto config = read_engine_config(R"({"server":{"port":4096}})");
    ASSERT_TRUE(config);
    get_server_url_from_config(*config, out);
    EXPECT_EQ(out.str(), "server.port found in FW config: 4096\n");
}

}  // namespace
}  // namespace velmor::supervisor
