/*
 * Checks the two text parsers on fixed strings, then runs probe() on the real machine, where only
 * values that do not depend on the distribution are compared.
 */
#include "os_info.hpp"

#include <gtest/gtest.h>

namespace detail = framework::os::detail;

TEST(OsInfo, TurnsPosixLocalesIntoLanguageTags)
{
    struct Case {
        std::string_view posix;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "de-DE"}, {"en_US", "en-US"}, {"sr_RS@latin", "sr-RS"}, {"ja", "ja"},
        {"C", std::nullopt},      {"POSIX", std::nullopt}, {"C.UTF-8", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.posix});
        EXPECT_EQ(detail::locale_tag(c.posix), c.tag);
    }
}

TEST(OsInfo, ReadsTheDistributionVersion)
{
    EXPECT_EQ(detail::os_release_version("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12");
    EXPECT_EQ(detail::os_release_version("VERSION_ID=24.04"), "24.04");
    // BUILD_ID is a different key, so the result is empty rather than "rolling".
    EXPECT_EQ(detail::os_release_version("ID=arch\nBUILD_ID=rolling\n"), std::nullopt);

    // The version is not empty even without VERSION_ID, because probe() falls back to the kernel
    // release.
    auto info = detail::probe();
    EXPECT_EQ(info.type, "linux");
    EXPECT_EQ(info.family, "unix");
    EXPECT_EQ(info.exe_extension, "");
    EXPECT_FALSE(info.version.empty());
    EXPECT_EQ(detail::to_json(info)["type"], "linux");
}
