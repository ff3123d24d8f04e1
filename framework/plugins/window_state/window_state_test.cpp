/*
 * Tests the window layout plugin at three levels: the record functions on plain values, the plugin
 * against a test app, and a real app whose window is closed and opened again. The middle tests put
 * files into their own folders below HOME and then look at the requests made or the files left
 * behind. The last one polls until the window reports the expected state, since sizes and
 * positions are asked for and may take effect later.
 */
#include "framework/plugins/window_state.hpp"

#include "window_record.hpp"
#include "../store/test_app.hpp"

#include "framework/app.hpp"
#include "framework/testing/one_page.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
namespace window_state = framework::window_state;
namespace detail = framework::window_state::detail;
using framework::Json;
using framework::plugin_testing::RecordingWindow;
using framework::plugin_testing::spin_until;

namespace {

constexpr std::uint32_t shell_flags = 47;  // everything but decorations

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read(const fs::path &file)
{
    std::ifstream input(file);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(WindowStateRecord, RestoresOnlyTheFlaggedParts)
{
    // Fields in order: width, height, x, y, maximized, visible, decorated, fullscreen. Everything
    // a plan can request is on, so an absent request is due to the flags.
    detail::WindowRecord saved{1024, 700, 40, 60, true, true, false, true};
    struct Case {
        std::uint32_t flags;
        bool size, position, maximize, fullscreen, show;
    };
    // Decorations alone gives an empty plan, because a plan has no field for them.
    const Case cases[] = {
        {shell_flags, true, true, true, true, true},
        {window_state::Size, true, false, false, false, false},
        {window_state::Position | window_state::Maximized, false, true, true, false, false},
        {window_state::Decorations, false, false, false, false, false},
        {0, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        // No monitors are given, so the position passes the screen check and depends on the flag
        // alone.
        auto plan = detail::plan_restore(saved, c.flags, {});
        EXPECT_EQ(plan.size.has_value(), c.size);
        EXPECT_EQ(plan.position.has_value(), c.position);
        EXPECT_EQ(plan.maximize, c.maximize);
        EXPECT_EQ(plan.fullscreen, c.fullscreen);
        EXPECT_EQ(plan.show, c.show);
    }
}

TEST(WindowStateRecord, APositionOffEveryScreenIsNotRestored)
{
    // Together the screens cover x from 0 to 3200; the right one is 1024 high.
    std::vector<framework::Monitor> monitors{{"left", {0, 0}, {1920, 1080}, 1}, {"right", {1920, 0}, {1280, 1024}, 1}};
    struct Case {
        double x, y;
        bool kept;
    };
    // At x -300 the 800 wide window still reaches to 500 on the left screen. At -900 it ends at
    // -100, 4000 starts past the right edge at 3200, and y 5000 lies below both screens.
    const Case cases[] = {{100, 100, true}, {2500, 300, true}, {-300, 10, true}, {4000, 100, false}, {100, 5000, false}, {-900, 10, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        detail::WindowRecord record{800, 600, c.x, c.y};
        EXPECT_EQ(detail::plan_restore(record, window_state::Position, monitors).position.has_value(), c.kept);
    }
}

TEST(WindowStateRecord, ReadsItsOwnFileAndSkipsWhatItCannotUse)
{
    detail::StateFile state{{"main", {1200, 800, 10, 20, true, true, true, false}}};
    // Compared as text, because WindowRecord has no equality operator.
    EXPECT_EQ(detail::serialize(detail::parse(detail::serialize(state))), detail::serialize(state));
    EXPECT_TRUE(detail::parse("{broken").empty());
    EXPECT_TRUE(detail::parse("[1,2]").empty());
    // "main" lacks the four switches and gets their defaults, "bad" has a width of the wrong type,
    // and "zero" is dropped for its empty size, so one record is left.
    auto partial = detail::parse(R"({"main": {"width": 900, "height": 600, "x": 1, "y": 2}, "bad": {"width": "x"}, "zero": {"width": 0, "height": 0, "x": 0, "y": 0}})");
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial["main"].width, 900);
    EXPECT_TRUE(partial["main"].visible);

    auto merged = detail::merge({1, 2, 3, 4, false, true, true, false}, {10, 20, 30, 40, true, false, false, true}, shell_flags);
    EXPECT_EQ(detail::serialize({{"w", merged}}), detail::serialize({{"w", {10, 20, 30, 40, true, false, true, true}}}))
        << "decorations keep their saved value under the shell's flags";
}

TEST(WindowStatePlugin, RestoresASavedWindowBeforeItShows)
{
    framework::plugin_testing::TestApp app;
    app.folders.config_dir = fs::path(std::getenv("HOME")) / "restore-config";
    fs::create_directories(app.folders.config_dir);
    std::ofstream(app.folders.config_dir / ".window-state.json")
        << R"({"main": {"width": 1000, "height": 700, "x": 30, "y": 40, "maximized": true, "visible": true, "decorated": false, "fullscreen": false}})";

    auto plugin = window_state::make_plugin(shell_flags);
    RecordingWindow main{"main"}, other{"other"};
    plugin->on_window_created(app, main);
    plugin->on_window_created(app, other);
    // There is no set_fullscreen, because the saved value is false, and nothing for the saved
    // decorations, which plans leave out.
    EXPECT_EQ(main.requests, (std::vector<std::string>{"set_size", "set_position", "maximize", "show"}));
    EXPECT_TRUE(other.requests.empty()) << "a window without a saved state is left alone";
}

TEST(WindowStatePlugin, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    framework::plugin_testing::TestApp app;
    app.folders.config_dir = fs::path(std::getenv("HOME")) / "unreadable-config";
    // Files kept by an earlier run could shift the numbered suffixes checked below.
    fs::remove_all(app.folders.config_dir);
    fs::create_directories(app.folders.config_dir);
    auto file = app.folders.config_dir / ".window-state.json";
    auto plugin = window_state::make_plugin(shell_flags);
    // The app gets a bare pointer; the plugin stays owned by the test.
    app.plugins.push_back(plugin.get());

    const std::string contents[] = {"{\"main\": {\"width\": 9", "not json at all"};
    for (const auto &content : contents) {
        // The temporary stream closes at the end of the statement, so the save below reads the
        // full content.
        std::ofstream(file) << content;
        ASSERT_TRUE(window_state::save_window_state(app, shell_flags));
        EXPECT_TRUE(Json::parse(read(file)).is_object());
    }
    auto kept = [&](const std::string &suffix) {
        auto path = file;
        path += suffix;
        return read(path);
    };
    EXPECT_EQ(kept(".unreadable"), contents[0]);
    EXPECT_EQ(kept(".unreadable-2"), contents[1]);

    // The previous save left a valid object, so this one has nothing to set aside.
    ASSERT_TRUE(window_state::save_window_state(app, shell_flags));
    EXPECT_FALSE(fs::exists(app.folders.config_dir / ".window-state.json.unreadable-3")) << "a readable file is not kept";
}

namespace {

framework::WindowConfig window_record(std::string label, bool visible = true)
{
    framework::WindowConfig record;
    record.label = std::move(label);
    record.width = 800;
    record.height = 600;
    record.visible = visible;
    return record;
}

}  // namespace

TEST(WindowStatePlugin, SizeAndPlaceSurviveAReopenedWindow)
{
    framework::Context context;
    context.config.identifier = "ai.velmor.window-state-test";
    context.assets = std::make_unique<framework::testing::OnePage>("<!doctype html><html><body>state</body></html>");
    framework::AppBuilder builder;
    builder.plugin(window_state::make_plugin(shell_flags));
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    auto &app = **built;

    // Keeps the application from ending while "main" is closed and opened again.
    ASSERT_TRUE(app.create_window(window_record("keeper", false), {}));

    auto first = app.create_window(window_record("main"), {});
    ASSERT_TRUE(first);
    auto *window = *first;
    ASSERT_TRUE(spin_until([&] { return window->is_visible(); }));
    window->set_size({640, 480});
    window->set_position({120, 90});
    ASSERT_TRUE(spin_until([&] {
        auto size = window->outer_size();
        auto position = window->outer_position();
        return size.width == 640 && size.height == 480 && position.x == 120 && position.y == 90;
    }));

    ASSERT_TRUE(window_state::save_window_state(app, shell_flags));
    auto file = app.paths().config_dir / ".window-state.json";
    auto saved = Json::parse(read(file));
    EXPECT_EQ(saved["main"]["width"], 640);
    EXPECT_EQ(saved["main"]["height"], 480);
    EXPECT_EQ(saved["main"]["x"], 120);
    EXPECT_EQ(saved["main"]["y"], 90);
    EXPECT_EQ(saved["main"]["visible"], true);
    EXPECT_EQ(saved["keeper"]["visible"], false);

    window->close();
    // Waits until the app no longer knows the window; the old pointer is not used after this.
    ASSERT_TRUE(spin_until([&] { return app.window("main") == nullptr; }));

    auto second = app.create_window(window_record("main"), {});
    ASSERT_TRUE(second);
    auto *reopened = *second;
    // The new window is configured as 800 by 600 with no position, so 640 by 480 at 120, 90 shows
    // that the saved layout was applied.
    EXPECT_TRUE(spin_until([&] {
        auto size = reopened->outer_size();
        auto position = reopened->outer_position();
        return reopened->is_visible() && size.width == 640 && size.height == 480 && position.x == 120 && position.y == 90;
    })) << reopened->outer_size().width << "x" << reopened->outer_size().height << " at " << reopened->outer_position().x
        << "," << reopened->outer_position().y;
}
