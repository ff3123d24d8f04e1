/*
 * Checks the window size and the three page scripts through functions that need no running app.
 * Each test but the one for the updater script walks a table of inputs, and the script tests look
 * at the generated text without running it.
 */
#include "setup/setup_hook.hpp"

#include <gtest/gtest.h>

namespace velmor::setup {
namespace {

TEST(MainWindow, TakesTheMonitorSizeInPointsOrAFallback)
{
    struct Case {
        std::optional<framework::Monitor> monitor;
        double width, height;
    };
    // Sets the size directly in points. The scale is filled in to show that it has no effect: 1440
    // x 900 at scale 2 must stay 1440 x 900.
    auto monitor = [](double width, double height, double scale) {
        framework::Monitor m;
        m.size = {width, height};
        m.scale_factor = scale;
        return std::optional<framework::Monitor>{m};
    };
    const Case cases[] = {
        {monitor(1440, 900, 2), 1440, 900},       // 2880 x 1800 pixels at scale 2
        {monitor(1.5, 1.5, 2), 2, 2},             // halves round away from zero
        {monitor(1366.4, 767.6, 1), 1366, 768},
        {std::nullopt, 1920, 1080},
    };
    for (const auto &c : cases) {
        auto size = main_window_size(c.monitor);
        // Exact comparison of doubles works here because the results are whole numbers.
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

TEST(MainWindow, InitializationScriptTellsThePageAboutUpdates)
{
    // The script's leading and trailing spaces are compared too, so these widths must match the
    // ones in initialization_script.
    const std::string indent(22, ' ');
    EXPECT_EQ(initialization_script(true), "\n" + indent + "window.__VELMOR__ ?" "?= {};\n" + indent +
                                               "window.__VELMOR__.updaterEnabled = true;\n" + std::string(20, ' '));
    EXPECT_NE(initialization_script(false).find("updaterEnabled = false;"), std::string::npos);
}

TEST(OnlineServicesScript, AcceptsOnlyPlainWebOrigins)
{
    struct Case {
        std::string_view address;
        std::string_view expected;  // empty: no script
    };
    // The quote case loses its trailing slashes first and is then refused for the `"` in the
    // middle. The empty address fails for want of a scheme.
    const Case cases[] = {
        {"http://127.0.0.1:8790", "http://127.0.0.1:8790"},
        {"https://velmor.example/", "https://velmor.example"},
        {"ftp://127.0.0.1", ""},
        {"http://127.0.0.1/api", ""},
        {"http://x\";alert(1)//", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        auto script = online_services_script(c.address);
        if (c.expected.empty())
            EXPECT_EQ(script, "") << c.address;
        else
            EXPECT_NE(script.find("onlineServicesUrl = \"" + std::string{c.expected} + "\";"), std::string::npos)
                << c.address;
    }
}

TEST(E2eSignedInScript, OnlyUnderAutomationAndWhenAsked)
{
    struct Case {
        const char *webdriver;
        const char *signed_in;
        bool expected;
    };
    const Case cases[] = {
        {"1", "1", true},
        {nullptr, "1", false},  // a user's environment cannot skip the login
        {"0", "1", false},
        {"1", nullptr, false},
        {"1", "true", false},
    };
    for (const auto &c : cases) {
        auto script = e2e_signed_in_script(c.webdriver, c.signed_in);
        // Searching for the assignment turns the script into a yes or no, so an empty script
        // counts as not signed in.
        EXPECT_EQ(script.find("e2eSignedIn = true;") != std::string::npos, c.expected)
            << (c.webdriver ? c.webdriver : "unset") << " / " << (c.signed_in ? c.signed_in : "unset");
    }
}

}  // namespace
}  // namespace velmor::setup
