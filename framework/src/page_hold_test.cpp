// A close or an exit held while the page saves what it holds: the hold's own rules with a timer the
// test fires, then the real thing, a GTK window whose WebKit page answers (or does not) over the
// bridge.
#include "page_hold.hpp"

#include "framework/app.hpp"
#include "framework/page_scripts.hpp"
#include "framework/testing/one_page.hpp"
#include "framework/testing/spin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using framework::Json;
using framework::detail::PageHold;
using framework::testing::spin_until;
using namespace std::chrono_literals;

namespace {

// A timer on a clock that only the test moves: a task runs once the clock has passed its delay.
struct ManualTimer {
    struct Task {
        std::chrono::milliseconds at;
        std::function<void()> run;
    };
    std::chrono::milliseconds now{0};
    std::vector<Task> due;
    PageHold::Timer timer()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            due.push_back({now + delay, std::move(task)});
        };
    }
    void advance(std::chrono::milliseconds by)
    {
        now += by;
        for (;;) {
            auto next =
                std::min_element(due.begin(), due.end(), [](const Task &a, const Task &b) { return a.at < b.at; });
            if (next == due.end() || next->at > now)
                return;
            auto task = std::move(next->run);
            due.erase(next);
            task();
        }
    }
    // Every bound has passed.
    void pass() { advance(std::chrono::hours(1)); }
};

constexpr PageHold::Bounds one_second{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};

// Pages that keep their answers until the test gives them.
struct Pages {
    std::vector<PageHold::Answered> answers;
    std::vector<PageHold::Ask> asks(std::size_t count)
    {
        std::vector<PageHold::Ask> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back([this](PageHold::Answered answered) { answers.push_back(std::move(answered)); });
        return list;
    }
};

}  // namespace

TEST(PageHold, GoesOnOnceWhenEveryPageHasAnsweredTheBoundHasPassedOrTheyAskAgain)
{
    enum class Step { AnswerFirst, AnswerSecond, AnswerFirstAgain, BoundPasses, AskAgain };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<int> went_on_after;  // the number of times `go_on` has run after each step
    };
    const Case cases[] = {
        {"both answer", {Step::AnswerFirst, Step::AnswerSecond, Step::BoundPasses}, {0, 1, 1}},
        {"one answers twice, the other never",
         {Step::AnswerFirst, Step::AnswerFirstAgain, Step::BoundPasses},
         {0, 0, 1}},
        {"asked again", {Step::AnswerFirst, Step::AskAgain, Step::AnswerSecond, Step::BoundPasses}, {0, 1, 1, 1}},
        {"an answer after the bound",
         {Step::BoundPasses, Step::AnswerFirst, Step::AnswerSecond, Step::AskAgain},
         {1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualTimer timer;
        Pages pages;
        int went_on = 0;
        auto hold = PageHold::start(
            pages.asks(2), one_second, [&] { ++went_on; }, timer.timer());
        ASSERT_EQ(pages.answers.size(), 2u) << "every page is asked at once";
        EXPECT_TRUE(hold->waiting());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case Step::AnswerFirst:
            case Step::AnswerFirstAgain:
                pages.answers[0]();
                break;
            case Step::AnswerSecond:
                pages.answers[1]();
                break;
            case Step::BoundPasses:
                timer.pass();
                break;
            case Step::AskAgain:
                hold->go_on_now();
                break;
            }
            EXPECT_EQ(went_on, c.went_on_after[i]) << "after step " << i;
        }
        EXPECT_FALSE(hold->waiting());
    }
}

TEST(PageHold, NothingToAskGoesOnAtOnceAndADroppedHoldNeverDoes)
{
    ManualTimer timer;
    int went_on = 0;
    auto empty = PageHold::start(
        {}, one_second, [&] { ++went_on; }, timer.timer());
    EXPECT_EQ(went_on, 1);
    EXPECT_FALSE(empty->waiting());

    // The window that held its close is gone: its page's late answer and the bound do nothing.
    Pages pages;
    auto dropped = PageHold::start(
        pages.asks(1), one_second, [&] { ++went_on; }, timer.timer());
    dropped.reset();
    pages.answers[0]();
    timer.pass();
    EXPECT_EQ(went_on, 1);
}

TEST(PageHold, WaitsOnWhileAPageTellsItIsStillSavingButNoLongerThanTheLongest)
{
    // The clock moves by `ms`, a page tells it is still saving, or it answers.
    struct Step {
        enum { Wait, Sign, Answer } kind;
        int ms;
        int went_on;  // the number of times `go_on` has run after the step
    };
    struct Case {
        const char *name;
        PageHold::Bounds bounds;
        std::vector<Step> steps;
    };
    const PageHold::Bounds up_to_four{1000ms, 4000ms};
    const Case cases[] = {
        {"no sign: the bound from the start", up_to_four, {{Step::Wait, 999, 0}, {Step::Wait, 1, 1}}},
        {"each sign starts the bound anew",
         up_to_four,
         {{Step::Wait, 800, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 800, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 999, 0},
          {Step::Wait, 1, 1}}},
        {"signs all along: the longest wait",
         up_to_four,
         {{Step::Sign, 0, 0},
          {Step::Wait, 900, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 900, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 900, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 900, 0},
          {Step::Sign, 0, 0},
          {Step::Wait, 399, 0},
          {Step::Wait, 1, 1}}},
        {"the answer after signs", up_to_four, {{Step::Wait, 900, 0}, {Step::Sign, 0, 0}, {Step::Answer, 0, 1}}},
        {"a sign after the bound", up_to_four, {{Step::Wait, 1000, 1}, {Step::Sign, 0, 1}, {Step::Wait, 5000, 1}}},
        {"no longer wait allowed: signs change nothing",
         one_second,
         {{Step::Wait, 800, 0}, {Step::Sign, 0, 0}, {Step::Wait, 200, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualTimer timer;
        Pages pages;
        int went_on = 0;
        auto hold = PageHold::start(
            pages.asks(1), c.bounds, [&] { ++went_on; }, timer.timer());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto &step = c.steps[i];
            if (step.kind == Step::Wait)
                timer.advance(std::chrono::milliseconds(step.ms));
            else if (step.kind == Step::Sign)
                hold->still_saving();
            else
                pages.answers[0]();
            EXPECT_EQ(went_on, step.went_on) << "after step " << i << " at " << timer.now.count() << " ms";
        }
    }
}

namespace {

// A page whose save, asked by the shell, first tells the shell it has begun ("saving"), then waits
// for the shell's answer to "save" (the test decides when it comes). Asked to hang, it keeps its
// thread busy for a while (ending on its own, so its process can end with the test) and then never
// ends; asked to never end, it only waits. Asked to be slow, it tells the shell it is still saving
// every 50 ms while it waits; asked to hang once it has told so, it tells once and hangs; asked to
// tell forever, it tells every 50 ms and never ends.
constexpr const char *saving_page = R"(<!doctype html><html><body>page<script>
          const core = window.__FRAMEWORK__.core;
          const invoke = (command, args) => core.invoke(command, args || {});
          window.saveNow = async (how) => {
            await invoke("saving");
            if (how === "slow" || how === "tell forever") setInterval(() => core.stillSaving(), 50);
            if (how === "hang after telling") core.stillSaving();
            if (how === "hang" || how === "hang after telling") for (const end = Date.now() + 5000; Date.now() < end; ) {}
            if (how === "hang" || how === "never" || how === "hang after telling" || how === "tell forever")
              await new Promise(() => {});
            await invoke("save");
          };
          invoke("loaded");
        </script></body></html>)";

// What the page told the shell, and the answer to its "save", kept until the test gives it.
struct Shell {
    std::vector<std::string> calls;
    std::optional<framework::Responder> save;
    std::function<void(const std::string &)> on_call;

    bool called(const std::string &command) const
    {
        return std::find(calls.begin(), calls.end(), command) != calls.end();
    }

    framework::InvokeHandler handler()
    {
        return [this](framework::App &, framework::Invocation &call, framework::Responder &responder) {
            calls.push_back(call.command);
            if (call.command == "save")
                save = responder;
            else
                responder.resolve(nullptr);
            if (on_call)
                on_call(call.command);
            return true;
        };
    }
};

std::unique_ptr<framework::App> build_app(Shell &shell, const std::string &how, std::chrono::milliseconds bound,
                                          framework::SetupHook setup = {}, std::chrono::milliseconds longest = {})
{
    framework::Context context;
    context.config.identifier = "ai.velmor.page-hold-test";
    context.assets = std::make_unique<framework::testing::OnePage>(saving_page);
    context.page_scripts = {framework::page_scripts::core()};
    framework::AppBuilder builder;
    builder.invoke_handler(shell.handler())
        .page_save({"await window.saveNow(" + Json(how).dump() + ");", bound, std::max(bound, longest)})
        .setup(std::move(setup));
    auto built = builder.build(std::move(context));
    EXPECT_TRUE(built) << built.error().message;
    return built ? std::move(*built) : nullptr;
}

framework::WindowConfig main_window()
{
    framework::WindowConfig record;
    record.label = "main";
    record.width = 640;
    record.height = 480;
    return record;
}

// Runs what the closed windows left on the main loop (the app's note that a window went), while
// the app they belong to is still there.
void settle()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Opens "main" beside a hidden "keeper" window, which keeps the application from ending when "main"
// closes, and waits until main's page has loaded; nothing when a window could not be made.
framework::Window *open_main_with_keeper(framework::App &app, Shell &shell)
{
    auto keeper = main_window();
    keeper.label = "keeper";
    keeper.visible = false;
    if (!app.create_window(keeper, {}))
        return nullptr;
    auto created = app.create_window(main_window(), {});
    if (!created)
        return nullptr;
    EXPECT_TRUE(spin_until([&] { return shell.called("loaded"); }));
    return *created;
}

// Far longer than any test waits for anything: a close that goes on did not time out.
constexpr auto forever = std::chrono::milliseconds(std::chrono::hours(1));

}  // namespace

TEST(PageHoldInAWindow, TheCloseWaitsForThePageToSaveAndASecondCloseDoesNot)
{
    for (bool close_again : {false, true}) {
        SCOPED_TRACE(close_again ? "closed again while the page saves" : "closed once");
        Shell shell;
        auto app = build_app(shell, "", forever);
        ASSERT_TRUE(app);
        auto *window = open_main_with_keeper(*app, shell);
        ASSERT_NE(window, nullptr);

        window->close();
        ASSERT_TRUE(spin_until([&] { return shell.save.has_value(); }));
        // The page is saving and waits for the shell: the window is still there.
        ASSERT_NE(app->window("main"), nullptr);

        if (close_again)
            window->close();
        else
            shell.save->resolve(nullptr);
        EXPECT_TRUE(spin_until([&] { return app->window("main") == nullptr; }));
        settle();
    }
}

TEST(PageHoldInAWindow, AHungPageDoesNotKeepItsWindow)
{
    Shell shell;
    auto app = build_app(shell, "hang", 200ms);
    ASSERT_TRUE(app);
    auto *window = open_main_with_keeper(*app, shell);
    ASSERT_NE(window, nullptr);

    // The window goes once the bound has passed, whether the page had begun its save by then or, on
    // a busy machine, had not yet run it at all.
    window->close();
    EXPECT_TRUE(spin_until([&] { return app->window("main") == nullptr; }));
    EXPECT_FALSE(shell.called("save"));
    settle();
}

namespace {

// Runs the main loop for a while.
void spin_for(std::chrono::milliseconds span)
{
    auto end = std::chrono::steady_clock::now() + span;
    spin_until([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace

TEST(PageHoldInAWindow, TheCloseWaitsForASlowPageThatTellsItIsStillSaving)
{
    Shell shell;
    // Signs every 50 ms against a bound thirty times as long: only a page whose thread stalls for
    // that long misses it.
    auto app = build_app(shell, "slow", 1500ms, {}, forever);
    ASSERT_TRUE(app);
    auto *window = open_main_with_keeper(*app, shell);
    ASSERT_NE(window, nullptr);

    window->close();
    ASSERT_TRUE(spin_until([&] { return shell.save.has_value(); }));
    // Past twice the bound the page still tells it is saving: the window waits for it.
    spin_for(3500ms);
    ASSERT_NE(app->window("main"), nullptr);
    shell.save->resolve(nullptr);
    EXPECT_TRUE(spin_until([&] { return app->window("main") == nullptr; }));
    settle();
}

TEST(PageHoldInAWindow, APageThatStopsOrNeverEndsDoesNotKeepItsWindowForLong)
{
    for (const char *how : {"hang after telling", "tell forever"}) {
        SCOPED_TRACE(how);
        Shell shell;
        auto app = build_app(shell, how, 200ms, {}, 1000ms);
        ASSERT_TRUE(app);
        auto *window = open_main_with_keeper(*app, shell);
        ASSERT_NE(window, nullptr);

        window->close();
        EXPECT_TRUE(spin_until([&] { return app->window("main") == nullptr; }));
        EXPECT_FALSE(shell.called("save"));
        settle();
    }
}

TEST(PageHoldInAWindow, TheExitWaitsForThePageToSaveAndASecondExitDoesNot)
{
    struct Case {
        const char *name;
        std::string how;
        bool exit_again;
        bool saved;  // the page's "save" reached the shell before the loop ended
    };
    const Case cases[] = {
        {"the page saves", "", false, true},
        {"asked again while the page waits", "never", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        std::vector<std::string> seen_at_exit;
        auto app = build_app(shell, c.how, forever,
                             [&](framework::App &running) { ASSERT_TRUE(running.create_window(main_window(), {})); });
        ASSERT_TRUE(app);
        auto *running = app.get();
        // Once the page has loaded, the app is asked to quit; the page's save is answered, or the
        // app is asked again, once the page has begun to save.
        shell.on_call = [&](const std::string &command) {
            if (command == "loaded")
                running->exit(0);
            else if (command == "saving" && c.exit_again)
                running->exit(0);
            else if (command == "save")
                shell.save->resolve(nullptr);
        };
        int code = framework::run(std::move(app), [&](framework::App &, framework::RunEvent event) {
            if (event == framework::RunEvent::Exit)
                seen_at_exit = shell.calls;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::find(seen_at_exit.begin(), seen_at_exit.end(), "save") != seen_at_exit.end(), c.saved);
    }
}
