/*
 * Pins down the listener bookkeeping, the event name rule, the exact text of the dispatch script
 * and the verdicts on navigation. The event tests work on a fresh registry or on pure functions,
 * and the navigation tests run tables of URLs, so a new rule is best covered by a new row.
 */
#include "events.hpp"

#include <gtest/gtest.h>

#include "navigation_rules.hpp"

namespace framework {
namespace {

TEST(EventRegistry, TracksListenersPerPage)
{
    EventRegistry registry;
    registry.listen("main", "deep-link://new-url", 1);
    registry.listen("main", "deep-link://new-url", 2);
    registry.listen("other", "window://resized", 3);

    // Two handlers on one page still give a single label, so an event is not sent to that page
    // twice.
    EXPECT_EQ(registry.listeners_of("deep-link://new-url"), std::vector<std::string>{"main"});
    registry.unlisten("main", "deep-link://new-url", 1);
    EXPECT_TRUE(registry.listens("main", "deep-link://new-url")) << "handler 2 still listens";
    registry.unlisten("main", "deep-link://new-url", 2);
    EXPECT_FALSE(registry.listens("main", "deep-link://new-url"));

    registry.listen("main", "a", 4);
    registry.forget("main");  // the page loaded again
    EXPECT_TRUE(registry.listeners_of("a").empty());
    // Forgetting one page must leave the listeners of the others alone.
    EXPECT_EQ(registry.listeners_of("window://resized"), std::vector<std::string>{"other"});
}

TEST(EventNames, AllowOnlyPlainCharacters)
{
    // The refused names cover an empty string, a space, characters that could end a script string,
    // and letters outside ASCII.
    const std::pair<std::string_view, bool> cases[] = {
        {"deep-link://new-url", true}, {"menu_click", true}, {"", false},
        {"a b", false}, {"x\");alert(1);(\"", false}, {"名前", false},
    };
    for (const auto &[name, valid] : cases)
        EXPECT_EQ(is_valid_event_name(name), valid) << name;
}

TEST(EventDispatchScript, QuotesNameAndPayloadAsJson)
{
    // The keys come out sorted, "n" before "text", although they were given the other way round.
    // The line separator U+2028 must appear as an escape, while "</script>" passes through
    // unchanged.
    auto script = event_dispatch_script("update", 7, Json{{"text", "line\u2028break </script>"}, {"n", 1}});
    EXPECT_EQ(script, "window.__FRAMEWORK__ && window.__FRAMEWORK__.__dispatch(\"update\", 7, "
                      "{\"n\":1,\"text\":\"line\\u2028break </script>\"});");
    // A record carried in its own key order keeps it.
    script = event_dispatch_script("python-setup-progress", 8, keep_key_order({{"stage", "done"}, {"done", true}}));
    // Sorting would put "done" first; here "stage" has to stay in front.
    EXPECT_EQ(script, "window.__FRAMEWORK__ && window.__FRAMEWORK__.__dispatch(\"python-setup-progress\", 8, "
                      "{\"stage\":\"done\",\"done\":true});");
}

TEST(Navigation, KeepsTheViewOnTheAppOrigin)
{
    struct Case {
        std::string_view url;
        bool new_window;
        bool user_gesture;
        NavigationVerdict expected;
    };
    const Case cases[] = {
        {"velmor-app://localhost/session/1", false, false, NavigationVerdict::Allow},
        {"velmor-app://localhost/", true, true, NavigationVerdict::Block},  // no second window
        {"velmor-app://pdf-preview/", false, false, NavigationVerdict::Allow},  // a frame host's page
        {"velmor-app://pdf-preview/", true, true, NavigationVerdict::Block},
        {"https://example.com/", false, true, NavigationVerdict::OpenOutside},
        {"https://example.com/", true, false, NavigationVerdict::OpenOutside},
        {"https://example.com/", false, false, NavigationVerdict::Allow},  // a frame's page; never the main frame's
        {"mailto:team@example.com", false, false, NavigationVerdict::Block},  // not asked for by the person
        {"HTTP://example.com/", false, true, NavigationVerdict::OpenOutside},
        {"mailto:team@example.com", false, true, NavigationVerdict::OpenOutside},
        {"tel:123", true, false, NavigationVerdict::OpenOutside},
        {"file:///etc/passwd", false, true, NavigationVerdict::Block},  // a dropped file
        {"velmor://open?x=1", false, true, NavigationVerdict::Block},   // the deep-link scheme
        {"about:blank", false, false, NavigationVerdict::Allow},
        {"data:text/html,<p>x</p>", false, false, NavigationVerdict::Allow},
        {"javascript:alert(1)", false, true, NavigationVerdict::Block},
    };
    for (const auto &c : cases) {
        // Adds the URL to a failure message, since all rows share one expectation line.
        SCOPED_TRACE(std::string{c.url});
        EXPECT_EQ(judge_navigation({c.url, c.new_window, c.user_gesture}), c.expected);
    }
}

TEST(Navigation, MainFrameShowsOnlyAppPagesAndWindowOpenNeedsAClick)
{
    struct ShowCase {
        std::string_view url;
        bool allowed;
    };
    // Stricter than judge_navigation(): "about:blank", "data:" and the "pdf-preview" host are
    // allowed there but refused for the main frame. "localhost.evil" makes sure the host is
    // compared as a whole and not by its beginning.
    const ShowCase shows[] = {
        {"velmor-app://localhost/", true},
        {"velmor-app://localhost/session/1", true},
        {"about:blank", false},
        {"blob:velmor-app://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", false},
        {"data:text/html,<p>x</p>", false},
        {"velmor-app://localhost.evil/", false},
        {"velmor-app://pdf-preview/", false},  // a frame host's page is for a frame
        {"https://example.com/", false},
    };
    for (const auto &c : shows) {
        SCOPED_TRACE(std::string{c.url});
        EXPECT_EQ(main_frame_may_show(c.url), c.allowed);
    }

    struct OpenCase {
        std::string_view url;
        bool user_gesture;
        NavigationVerdict expected;
    };
    // Here a web address needs a click, while judge_navigation() sends a new window outside even
    // without one. A click does not help the app's own address, "about:blank" or a file.
    const OpenCase opens[] = {
        {"https://example.com/docs", true, NavigationVerdict::OpenOutside},
        {"http://example.com/", true, NavigationVerdict::OpenOutside},
        {"https://example.com/", false, NavigationVerdict::Block},  // a pop-up nobody asked for
        {"velmor-app://localhost/", true, NavigationVerdict::Block},
        {"about:blank", true, NavigationVerdict::Block},
        {"file:///etc/passwd", true, NavigationVerdict::Block},
    };
    for (const auto &c : opens) {
        SCOPED_TRACE(std::string{c.url});
        EXPECT_EQ(judge_window_open(c.url, c.user_gesture), c.expected);
    }
}

}  // namespace
}  // namespace framework
