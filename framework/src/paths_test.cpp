/*
 * Runs make_paths with an invented environment per case and compares the data, config and cache
 * folders.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace framework {
namespace {

TEST(Paths, FollowTheXdgBaseDirectories)
{
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char *name;
        // Variables absent from this map count as unset, whatever the real environment holds.
        Env env;
        std::string data, config, cache;
    };
    // In the last case one variable is relative, one empty and one unset; all three must end at
    // the defaults under HOME.
    const Case cases[] = {
        {"defaults under HOME", {{"HOME", "/home/ada"}},
         "/home/ada/.local/share/ai.velmor.desktop", "/home/ada/.config/ai.velmor.desktop",
         "/home/ada/.cache/ai.velmor.desktop"},
        {"XDG variables win", {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         "/d/ai.velmor.desktop", "/c/ai.velmor.desktop", "/k/ai.velmor.desktop"},
        {"relative and empty values are ignored", {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", ""}},
         "/home/ada/.local/share/ai.velmor.desktop", "/home/ada/.config/ai.velmor.desktop",
         "/home/ada/.cache/ai.velmor.desktop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto paths = make_paths("ai.velmor.desktop", [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        EXPECT_EQ(paths.data_dir, c.data);
        EXPECT_EQ(paths.config_dir, c.config);
        EXPECT_EQ(paths.cache_dir, c.cache);
        // The executable's folder depends on where the test binary lies, so only its being
        // absolute can be checked.
        EXPECT_TRUE(paths.executable_dir.is_absolute());
    }
}

}  // namespace
}  // namespace framework
