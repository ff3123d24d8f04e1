/*
 * Drives the clipboard plugin against the real desktop clipboard: text is written, read back and
 * compared, then a write with a number for its text must be refused.
 */
#include "../store/test_app.hpp"

#include "framework/plugins/simple_plugins.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;

TEST(Clipboard, WrittenTextIsReadBack)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    framework::plugin_testing::TestApp app;
    auto plugin = framework::plugins::clipboard_manager();
    auto call = [&](std::string_view command, Json args) {
        framework::Invocation invocation{"plugin:clipboard-manager|" + std::string{command}, std::move(args), "main", "main", {}};
        Answer answer;
        auto responder = answer.responder();
        EXPECT_TRUE(plugin->handle(app, command, invocation, responder));
        // read_text is answered from a GTK callback, so the main context has to run before its
        // answer arrives; write_text answers inside handle.
        EXPECT_TRUE(spin_until([&] { return answer.ready(); }));
        return **answer.value;
    };

    ASSERT_TRUE(call("write_text", {{"text", "velmor — 知舟"}}));
    auto read = call("read_text", Json::object());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "velmor — 知舟");
    EXPECT_FALSE(call("write_text", {{"text", 5}}));
}
