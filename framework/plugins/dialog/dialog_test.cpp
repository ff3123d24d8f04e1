/*
 * Exercises the dialog plugin in two ways: with test hooks that answer instead of a person, and
 * with real GTK windows that a test finds among the toplevels and answers by sending a response.
 * Page commands go in through the plugin's handle with a responder, and spin_until waits for the
 * answer to come back. The hooks are set through free functions and outlive a single test, so the
 * fixture clears them each time. Tests that need a real window set no hook, then look for the
 * window by its GTK type.
 */
#include "framework/plugins/dialog.hpp"

#include "auto_answer.hpp"
#include "../store/test_app.hpp"

#include "framework/main_thread.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace dialog = framework::dialog;
using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;
using framework::plugin_testing::TestApp;

namespace {

class DialogTest : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display by returning false, where gtk_init would end the
    // process, so the suite can fail with a hint.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)"; }
    void TearDown() override
    {
        // A hook left behind would answer the next test's dialogs without a window, and it would
        // still refer to locals of a test body that has ended.
        dialog::set_auto_answer(nullptr);
        dialog::set_auto_pick(nullptr);
    }

    // Runs a command that is expected to succeed and returns its value. A rejection is recorded as
    // a test failure and gives a null Json, so a test about a rejection has to call handle itself.
    Json call(std::string_view command, Json args)
    {
        // The invocation carries the full command name, which error texts repeat, while handle
        // gets the bare name such as "open".
        framework::Invocation invocation{"plugin:dialog|" + std::string{command}, std::move(args), "main", "main", {}};
        Answer answer;
        auto responder = answer.responder();
        EXPECT_TRUE(m_plugin->handle(m_app, command, invocation, responder));
        EXPECT_TRUE(spin_until([&] { return answer.ready(); }));
        auto &result = **answer.value;
        EXPECT_TRUE(result) << result.error().message;
        return result ? *result : Json();
    }

    // The first shown window of `type` (a message box, a file chooser), once it is there.
    static GtkWidget *wait_for_shown(GType type)
    {
        // Stays null if the wait ends without a match, so callers must check it before they use
        // the window.
        GtkWidget *found = nullptr;
        spin_until([&] {
            GList *toplevels = gtk_window_list_toplevels();
            for (GList *item = toplevels; item; item = item->next)
                if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    found = GTK_WIDGET(item->data);
            // Only the list belongs to the caller; the windows in it stay owned by GTK.
            g_list_free(toplevels);
            return found != nullptr;
        });
        return found;
    }
    static GtkMessageDialog *wait_for_message_box()
    {
        return GTK_MESSAGE_DIALOG(wait_for_shown(GTK_TYPE_MESSAGE_DIALOG));
    }
    static GtkFileChooserDialog *wait_for_file_chooser()
    {
        return GTK_FILE_CHOOSER_DIALOG(wait_for_shown(GTK_TYPE_FILE_CHOOSER_DIALOG));
    }

    static std::vector<std::string> button_labels(GtkDialog *box)
    {
        std::vector<std::string> labels;
        // The labels come in this fixed order, cancel before OK, whatever the layout on screen. A
        // button the box does not have is left out, so a box with only OK gives one label.
        for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK})
            if (GtkWidget *button = gtk_dialog_get_widget_for_response(box, response))
                labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
        return labels;
    }

    // Declared before the plugin, so it is destroyed after it and outlives any use the plugin
    // makes of it.
    TestApp m_app;
    std::unique_ptr<framework::Plugin> m_plugin = dialog::make_plugin();
};

}  // namespace

TEST(DialogAnswers, ParsesTheTestHookTexts)
{
    // Six entries give five answers: the empty one between the two commas is dropped, and "true"
    // counts as a yes.
    EXPECT_EQ(dialog::detail::parse_answers("ok, cancel,yes,no,,true"), (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(dialog::detail::parse_answers(""), std::vector<bool>{});
    EXPECT_EQ(dialog::detail::parse_pick("/a/b:/c"), (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_EQ(dialog::detail::parse_pick(""), std::nullopt);
    // A text with separators but no path reads like an empty one: no pick at all, not an empty
    // list.
    EXPECT_EQ(dialog::detail::parse_pick(":"), std::nullopt);
}

TEST_F(DialogTest, BlockingMessageFromAWorkerShowsARealBoxAndReturnsTheButton)
{
    struct Case {
        gint response;
        bool expected;
    };
    // Closing the window sends GTK_RESPONSE_DELETE_EVENT, which must count as a no, just like the
    // cancel button.
    for (const auto &c : {Case{GTK_RESPONSE_OK, true}, Case{GTK_RESPONSE_CANCEL, false}, Case{GTK_RESPONSE_DELETE_EVENT, false}}) {
        // -1 means the worker has no answer yet, which keeps a false answer (0) apart from a
        // pending one. It is atomic because the worker writes it while this thread polls it.
        std::atomic<int> result{-1};
        // blocking_message holds its thread until the box is answered, so it runs on a worker
        // while this thread stays free to show the box and respond to it.
        std::thread worker([&] {
            dialog::MessageOptions options{"Velmor", "The engine stopped. Restart it?", dialog::Kind::Warning, "Restart", "Quit"};
            result = dialog::blocking_message(m_app, options) ? 1 : 0;
        });

        GtkMessageDialog *box = wait_for_message_box();
        ASSERT_NE(box, nullptr);
        gchar *text = nullptr;
        // g_object_get hands out a copy of the string, which the caller frees.
        g_object_get(box, "text", &text, nullptr);
        EXPECT_STREQ(text, "The engine stopped. Restart it?");
        g_free(text);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Velmor");
        EXPECT_EQ(button_labels(GTK_DIALOG(box)), (std::vector<std::string>{"Quit", "Restart"}));

        // Stands in for the click: it emits the same "response" signal that a button would.
        gtk_dialog_response(GTK_DIALOG(box), c.response);
        EXPECT_TRUE(spin_until([&] { return result != -1; }));
        worker.join();
        EXPECT_EQ(result, c.expected ? 1 : 0);
    }
}

// The main thread is the one that has to show and run the box, so waiting there for the answer
// would never end. The call must come back with false instead.
TEST_F(DialogTest, BlockingMessageOnTheMainThreadDoesNotHang)
{
    dialog::MessageOptions options{"t", "m", dialog::Kind::Info, "OK", "Cancel"};
    EXPECT_FALSE(dialog::blocking_message(m_app, options));
}

TEST_F(DialogTest, PageCommandsUseTheirDefaultAndCustomLabels)
{
    std::vector<dialog::MessageOptions> asked;
    // Records what each command asked for and says yes, so the options can be checked without a
    // window.
    dialog::set_auto_answer([&](const dialog::MessageOptions &options) {
        asked.push_back(options);
        return true;
    });

    // A plain message asks nothing, so the page gets null even though the hook answered true.
    EXPECT_EQ(call("message", {{"message", "Saved"}, {"title", "Velmor"}, {"kind", "error"}}), Json(nullptr));
    EXPECT_EQ(call("ask", {{"message", "Install?"}}), Json(true));
    EXPECT_EQ(call("confirm", {{"message", "Delete?"}, {"okLabel", "Delete"}, {"cancelLabel", "Keep"}}), Json(true));

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, dialog::Kind::Error);
    EXPECT_EQ(asked[0].title, "Velmor");
    // An empty cancel label is what makes the box show a single button.
    EXPECT_EQ(asked[0].cancel_label, "");
    // The page sent no labels for "ask", so these are the defaults of that command.
    EXPECT_EQ(std::make_pair(asked[1].ok_label, asked[1].cancel_label), std::make_pair(std::string{"Yes"}, std::string{"No"}));
    EXPECT_EQ(std::make_pair(asked[2].ok_label, asked[2].cancel_label), std::make_pair(std::string{"Delete"}, std::string{"Keep"}));

    dialog::set_auto_answer([](const dialog::MessageOptions &) { return false; });
    EXPECT_EQ(call("confirm", {{"message", "Delete?"}}), Json(false));
}

TEST_F(DialogTest, AMessageWithoutTextIsRejected)
{
    framework::Invocation invocation{"plugin:dialog|ask", Json::object(), "main", "main", {}};
    Answer answer;
    auto responder = answer.responder();
    // handle returns true even for bad arguments, because the command is the plugin's own; the
    // refusal travels through the responder.
    ASSERT_TRUE(m_plugin->handle(m_app, "ask", invocation, responder));
    ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
    ASSERT_FALSE(**answer.value);
    EXPECT_EQ((*answer.value)->error().message, "invalid args `message` for command `plugin:dialog|ask`: expected a string");
}

TEST_F(DialogTest, FileChoosersAnswerWithOnePathAListOrNull)
{
    std::vector<dialog::FileDialogOptions> seen;
    // What the hook returns next. It is captured by reference, so setting it before a call decides
    // that call's outcome, and nullopt plays a cancelled chooser.
    std::optional<std::vector<std::string>> next;
    dialog::set_auto_pick([&](const dialog::FileDialogOptions &options) {
        seen.push_back(options);
        return next;
    });

    next = std::vector<std::string>{"/home/u/project"};
    // Without "multiple" the page gets the bare path as a string; the call below, with "multiple",
    // gets an array.
    EXPECT_EQ(call("open", {{"directory", true}, {"title", "Choose a folder"}}), Json("/home/u/project"));
    next = std::vector<std::string>{"/a.txt", "/b.txt"};
    EXPECT_EQ(call("open", {{"multiple", true}, {"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}}}),
              Json({"/a.txt", "/b.txt"}));
    next = std::nullopt;
    EXPECT_EQ(call("save", {{"defaultPath", "/tmp/out.svg"}, {"multiple", true}}), Json(nullptr));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].directory);
    EXPECT_EQ(seen[0].title, "Choose a folder");
    ASSERT_EQ(seen[1].filters.size(), 1u);
    EXPECT_EQ(seen[1].filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
    EXPECT_TRUE(seen[2].save);
    EXPECT_FALSE(seen[2].multiple) << "a save dialog picks one file";
    EXPECT_EQ(seen[2].default_path, "/tmp/out.svg");
}

TEST_F(DialogTest, ARealFileChooserReturnsTheChosenFile)
{
    auto folder = std::filesystem::temp_directory_path() / "velmor-dialog-test";
    std::filesystem::create_directories(folder);
    auto file = folder / "notes.md";
    std::ofstream(file) << "hello";

    framework::Invocation invocation{"plugin:dialog|open", {{"defaultPath", folder.string()}}, "main", "main", {}};
    Answer answer;
    auto responder = answer.responder();
    ASSERT_TRUE(m_plugin->handle(m_app, "open", invocation, responder));

    // The plugin creates a GtkFileChooserNative; where GTK has no platform dialog to use, that
    // object shows a GtkFileChooserDialog of its own, and this is the window found here.
    GtkFileChooserDialog *chooser = wait_for_file_chooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
    // The chooser loads its folder asynchronously, so the selection takes effect some time after
    // the call. Responding before the file is reported back could return no path.
    spin_until([&] {
        gchar *selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool same = selected && file == selected;
        g_free(selected);
        return same;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

    ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
    ASSERT_TRUE(**answer.value);
    EXPECT_EQ(***answer.value, Json(file.string()));
}

TEST_F(DialogTest, AFolderChooserStartsAtItsPathOrAtHome)
{
    auto folder = std::filesystem::temp_directory_path() / "velmor-dialog-start";
    std::filesystem::create_directories(folder);
    std::string home = g_get_home_dir();
    struct Case {
        Json args;
        std::string expected;
    };
    // Three starts: no path given, a path whose parent "gone" does not exist either, and a folder
    // that exists. The first two must end in the home folder.
    std::vector<Case> cases{
        {{{"directory", true}}, home},
        {{{"directory", true}, {"defaultPath", (folder / "gone" / "deeper").string()}}, home},
        {{{"directory", true}, {"defaultPath", folder.string()}}, folder.string()},
    };
    for (const auto &[args, expected] : cases) {
        SCOPED_TRACE(args.dump());
        framework::Invocation invocation{"plugin:dialog|open", args, "main", "main", {}};
        Answer answer;
        auto responder = answer.responder();
        ASSERT_TRUE(m_plugin->handle(m_app, "open", invocation, responder));
        GtkFileChooserDialog *chooser = wait_for_file_chooser();
        ASSERT_NE(chooser, nullptr);
        std::string current;
        // Changing folder is asynchronous too, so this polls. The last folder seen stays in
        // current, so a mismatch shows where the chooser really was.
        spin_until([&] {
            gchar *folder_now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            current = folder_now ? folder_now : "";
            g_free(folder_now);
            return current == expected;
        });
        EXPECT_EQ(current, expected);
        // Closes this chooser before the next case; otherwise the search for a shown chooser could
        // find the old one again.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
    }
}
