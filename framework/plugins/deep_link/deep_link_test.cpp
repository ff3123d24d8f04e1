/*
 * Checks link detection, Exec quoting and the installation of the desktop entry. The first two are
 * tables of inputs and expected results. The last writes a real file below XDG_DATA_HOME, so it
 * first makes sure that this is the private test folder, then installs twice and compares the
 * contents.
 */
#include "framework/plugins/deep_link.hpp"

#include "deep_link_plugin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
namespace deep_link = framework::deep_link;

namespace {

framework::AppConfig velmor_config()
{
    framework::AppConfig config;
    config.product_name = "Velmor";
    config.identifier = "ai.velmor.desktop";
    // Becomes {"desktop":{"schemes":["velmor"]}}, the shape that schemes_of looks up.
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {"velmor"}}}}};
    return config;
}

std::string read(const fs::path &file)
{
    std::ifstream input(file);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(DeepLink, FindsTheAppsOwnLinksAmongArguments)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> urls;
    };
    // In the third row nothing follows the colon, the scheme is longer, it is a different one, or
    // dashes come before it; none of these counts as a link.
    const Case cases[] = {
        {{"/opt/Velmor", "velmor://open?dir=/home/u"}, {"velmor://open?dir=/home/u"}},
        {{"Velmor:x", "VELMOR://y"}, {"Velmor:x", "VELMOR://y"}},
        {{"velmor:", "velmorx://y", "https://velmor.ai", "--velmor://z"}, {}},
        {{"velmor://a", "velmor://b"}, {"velmor://a", "velmor://b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(deep_link::urls_in(c.args, {"velmor"}), c.urls);
    }
    EXPECT_EQ(deep_link::schemes_of(velmor_config()), std::vector<std::string>{"velmor"});
    EXPECT_TRUE(deep_link::schemes_of(framework::AppConfig{}).empty());
}

TEST(DeepLink, QuotesProgramPathsForTheExecKey)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    // A "$" gets one backslash from the quoting, doubled by the string escape, so two; a backslash
    // is doubled twice, so four.
    const Case cases[] = {
        {"/opt/Velmor/Velmor", R"("/opt/Velmor/Velmor")"},
        {"/home/u/My Apps/Velmor", R"("/home/u/My Apps/Velmor")"},
        {"/home/u/$HOME/x", R"("/home/u/\\$HOME/x")"},
        {"/a\"b`c", R"("/a\\"b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/v", R"("/100%%/v")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(deep_link::detail::exec_argument(c.path), c.exec);
    }
}

TEST(DeepLink, InstallsAHandlerEntryForTheUserOnly)
{
    const char *data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr) << "runs with the private test HOME";
    ASSERT_NE(std::string{data_home}.find("test-home"), std::string::npos);

    auto installed = deep_link::install_desktop_entry(velmor_config());
    ASSERT_TRUE(installed) << installed.error().message;
    // The identifier already ends in ".desktop", and the suffix is still added.
    EXPECT_EQ(*installed, fs::path(data_home) / "applications" / "ai.velmor.desktop.desktop");

    auto text = read(*installed);
    // The plain path matches only while it has no character that exec_argument changes, such as
    // "$" or "%".
    auto exe = fs::canonical("/proc/self/exe").string();
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Velmor\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + exe + "\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/velmor;\n"), std::string::npos);

    // The same configuration gives the same text, so this call returns at the comparison with the
    // existing file.
    auto again = deep_link::install_desktop_entry(velmor_config());
    ASSERT_TRUE(again);
    EXPECT_EQ(read(*again), text);

    // A default configuration has no deep-link settings, hence no schemes.
    auto none = deep_link::install_desktop_entry(framework::AppConfig{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "The application claims no link scheme");
}
