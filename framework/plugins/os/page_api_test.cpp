// The facilities' page scripts in a real web view: the page API calls reach the plugins through
// the bridge and the grant check, and their answers come back in the page's own terms.
#include "framework/app.hpp"
#include "framework/testing/one_page.hpp"
#include "framework/testing/spin.hpp"
#include "framework/page_scripts.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "framework/plugins/store.hpp"
#include "framework/plugins/window_state.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

using framework::Json;

namespace {

using framework::testing::spin_until;

// Builds one entry per command, for local pages in the window labelled "main". The window created
// in SetUpTestSuite() has to carry that label, or its calls would be refused.
framework::GrantSet grants_for(std::initializer_list<std::string> commands)
{
    framework::GrantSet grants;
    for (const auto &command : commands)
        grants.allowed[command].push_back(framework::GrantEntry{framework::OriginKind::Local, "", {"main"}, {}, std::nullopt});
    return grants;
}

// One application and window for the whole suite: starting a web view is the slow part.
class PageApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Stands in for the user: a message box is accepted only if its confirming button reads
        // "Yes". This is how the dialog test gets true from ask() and false from confirm().
        framework::dialog::set_auto_answer([](const framework::dialog::MessageOptions &options) {
            return options.ok_label == "Yes";
        });
        framework::Context context;
        context.config.identifier = "ai.velmor.page-api-test";
        context.config.plugins["deep-link"] = {{"desktop", {{"schemes", {"velmor"}}}}};
        // This anchor is part of the page from the start; the window button test adds a second one
        // later.
        context.assets = std::make_unique<framework::testing::OnePage>("<!doctype html><html><body><div id='anchor' data-decorum-controls-anchor></div></body></html>");
        // The list has no fs command, although the fs plugin and its page script are both loaded
        // below. A file write therefore gets as far as the grant check and is refused there.
        context.grants = grants_for({"plugin:event|listen", "plugin:os|locale", "plugin:store|load", "plugin:store|set",
                                     "plugin:store|clear", "plugin:store|get", "plugin:store|length",
                                     "plugin:store|save",
                                     "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:deep-link|get_current",
                                     "plugin:window-state|save_window_state"});
        namespace scripts = framework::page_scripts;
        context.page_scripts = {scripts::core(), scripts::deep_link(), scripts::dialog(), scripts::fs(), scripts::os(),
                                scripts::store(), scripts::window_state()};

        framework::AppBuilder builder;
        builder.plugin(framework::plugins::deep_link())
            .plugin(framework::plugins::os())
            .plugin(framework::window_state::make_plugin(47))
            .plugin(framework::store::make_plugin())
            .plugin(framework::dialog::make_plugin())
            .plugin(framework::plugins::fs())
            .plugin(framework::plugins::decorum());
        // The context is moved into the application, so its grants, assets and scripts have to be
        // complete by now.
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built) << built.error().message;
        s_app = std::move(*built);

        framework::WindowConfig record;
        record.label = "main";
        auto window = s_app->create_window(record, {});
        ASSERT_TRUE(window);
        s_view = static_cast<WebKitWebView *>((*window)->native_webview());
        // The tests run their scripts in the loaded document, so the suite waits until loading is
        // over.
        ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(s_view); }));
    }

    static void TearDownTestSuite()
    {
        // The automatic answer is set outside the application object, so resetting the application
        // would not undo it.
        framework::dialog::set_auto_answer(nullptr);
        s_app.reset();
    }

    // A failed assertion in SetUpTestSuite() leaves the view null; this check then stops each test
    // before it calls into WebKit.
    void SetUp() override { ASSERT_NE(s_view, nullptr); }

    // Runs the body of an async function in the page and returns its result as JSON.
    Json run(const std::string &body)
    {
        // Shared by run() and the callback. The flag is separate from the value because a script
        // may rightly return null.
        struct Outcome {
            bool done{false};
            Json value;
        } outcome;
        // The text is the body of an async function, so it may use `await` and `return`; the
        // callback receives the value its promise settles with. The length -1 means that the text
        // ends at its null byte.
        webkit_web_view_call_async_javascript_function(
            s_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject *source, GAsyncResult *result, gpointer data) {
                auto *outcome = static_cast<Outcome *>(data);
                GError *error = nullptr;
                JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    char *json = jsc_value_to_json(value, 0);
                    // A value with no JSON form, such as undefined, gives no text and becomes
                    // null. Parsing without exceptions keeps a C++ exception from passing through
                    // WebKit's C code.
                    outcome->value = json ? Json::parse(json, nullptr, false) : Json();
                    g_free(json);
                    g_object_unref(value);
                } else {
                    // A thrown script error becomes an ordinary JSON value, so the test's
                    // comparison fails and prints the message.
                    outcome->value = Json{{"script error", error ? error->message : ""}};
                    g_clear_error(&error);
                }
                outcome->done = true;
            },
            &outcome);
        EXPECT_TRUE(spin_until([&] { return outcome.done; }));
        return outcome.value;
    }

    static inline std::unique_ptr<framework::App> s_app;
    // Borrowed from the window, which belongs to the application; it must not be used after s_app
    // is reset.
    static inline WebKitWebView *s_view{nullptr};
};

}  // namespace

TEST_F(PageApiTest, SynchronousOsAnswersArePresentBeforeThePageRuns)
{
    // These calls have no `await`: the values must already be in the page, put there at document
    // start by the os plugin.
    EXPECT_EQ(run("const os = window.__FRAMEWORK__.os; return [os.type(), os.platform(), os.family(), os.exeExtension()];"),
              Json({"linux", "linux", "unix", ""}));
    auto locale = run("return await window.__FRAMEWORK__.os.locale();");
    // The locale depends on the environment of the test run; under "C" it is null.
    EXPECT_TRUE(locale.is_string() || locale.is_null()) << locale.dump();
}

TEST_F(PageApiTest, StoresDialogsAndDeepLinksAnswerThroughTheBridge)
{
    // After the clear, one set leaves a length of 1 and the single entry "layout". Setting "zoom"
    // through the second handle and reading 2 through the first shows that both reach the same
    // store. The missing key is compared with undefined inside the page, because JSON could not
    // tell it from null.
    EXPECT_EQ(run(R"(
        const store = await window.__FRAMEWORK__.store.load("page.dat");
        await store.clear();  // the test's data folder outlives a run
        await store.set("layout", {sidebar: true});
        await store.save();
        const read = [await store.get("layout"), (await store.get("missing")) === undefined, await store.length()];
        const again = await window.__FRAMEWORK__.store.loadWithEntries("page.dat");
        await again.store.set("zoom", 2);
        return [...read, again.entries, await store.get("zoom")];)"),
              Json::array({{{"sidebar", true}}, true, 1, Json::array({Json::array({"layout", {{"sidebar", true}}})}), 2}));
    EXPECT_EQ(run(R"(return [await window.__FRAMEWORK__.dialog.ask("Install?", "Velmor"),
                             await window.__FRAMEWORK__.dialog.confirm("Delete?")];)"),
              Json::array({true, false}));
    // No link started this application, so the answer is null rather than an empty list.
    EXPECT_EQ(run("return await window.__FRAMEWORK__.deepLink.getCurrent();"), Json(nullptr));
}

TEST_F(PageApiTest, UngrantedCommandsAreRefusedWithTheirName)
{
    // The script's writeTextFile appears in the refusal as write_text_file, the name that a grant
    // would have to list. The error is turned into a string in the page, since a rejection would
    // otherwise come back as a script error.
    EXPECT_EQ(run(R"(try { await window.__FRAMEWORK__.fs.writeTextFile("/tmp/x", "y"); return "written"; }
                     catch (error) { return String(error); })"),
              "Command plugin:fs|write_text_file not allowed by ACL");
}

TEST_F(PageApiTest, WindowButtonsAppearInTheControlsAnchor)
{
    // The second anchor is added long after the page has loaded. The zero timeout lets the page's
    // script react to the change before the buttons are collected. Each anchor must then hold its
    // own three buttons in the same order, with the same ids.
    EXPECT_EQ(run(R"(
        const late = document.createElement("div");
        late.setAttribute("data-decorum-controls-anchor", "");
        document.body.appendChild(late);
        await new Promise((resolve) => setTimeout(resolve, 0));
        return [...document.querySelectorAll("[data-decorum-controls-anchor]")].map(
            (anchor) => [...anchor.querySelectorAll(".decorum-tb-btn")].map((button) => button.id));)"),
              Json::array({{"decorum-tb-minimize", "decorum-tb-maximize", "decorum-tb-close"},
                           {"decorum-tb-minimize", "decorum-tb-maximize", "decorum-tb-close"}}));
}
