/*
 * Tests the opener at three depths: the address check as a plain function, refusals through the
 * plugin's command handler, and a reveal that goes over the session bus. The handler tests wrap an
 * Answer's responder around each call and spin until the answer is there, since a result may
 * arrive after handle() has returned. For the reveal, a fake file manager in this same process
 * owns the well-known bus name and records the URIs it receives. It has to own that name before
 * the command is sent.
 */
#include "reveal.hpp"

#include "../store/test_app.hpp"

#include "framework/plugins/simple_plugins.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::spin_until;

namespace {

// The opener's global scope as the application grants it.
framework::ResolvedScopes granted_scopes()
{
    framework::ResolvedScopes scopes;
    // With this flag set, url_allowed() judges by the patterns below; the default-constructed
    // scopes in the first test leave it alone and get the shell's own pattern.
    scopes.checked = true;
    scopes.global = framework::Scope{
        {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}, {}};
    return scopes;
}

}  // namespace

TEST(Opener, OpensOnlyAddressesOfTheGrantedSchemes)
{
    struct Case {
        std::string_view url;
        bool granted;     // by the opener's global scope
        bool shell_rule;  // by the shell's own pattern, for calls that skip the grant check
    };
    const Case cases[] = {
        {"https://velmor.ai/docs?x=1", true, true},
        {"http://example.com", true, true},
        {"http://127.0.0.1:4096/", false, true},  // the grant's "http://*" names no port
        {"mailto:team@velmor.ai", true, true},
        {"tel:4912345", true, true},
        {"tel:+4912345", true, false},
        {"file:///home/u/.bashrc", false, false},
        {"file:/etc/passwd", false, false},
        {"/usr/bin/xterm", false, false},
        {"https://example.com/evil.desktop", false, false},
        {"ftp://example.com/file", false, false},
        {"smb://server/share", false, false},
        {"javascript:alert(1)", false, false},
        {"velmor://open", false, false},
        {"", false, false},
    };
    auto scopes = granted_scopes();
    framework::ResolvedScopes unchecked;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.url});
        EXPECT_EQ(framework::opener::detail::url_allowed(scopes, c.url), c.granted);
        EXPECT_EQ(framework::opener::detail::url_allowed(unchecked, c.url), c.shell_rule);
    }
}

TEST(Opener, RefusedCallsNameTheReason)
{
    framework::plugin_testing::TestApp app;
    auto plugin = framework::plugins::opener();
    struct Case {
        std::string command;
        Json args;
        std::string message;
    };
    // A missing `url` is reported as an argument error, not as a forbidden address. A relative
    // path gets the same message as a path that does not exist.
    const Case cases[] = {
        {"open_url", {{"url", "file:///etc/passwd"}}, "Opening this address is not allowed"},
        {"open_url", {{"url", "/tmp/x.desktop"}}, "Opening this address is not allowed"},
        {"open_url", Json::object(), "invalid args `url` for command `plugin:opener|open_url`: expected a string"},
        {"reveal_item_in_dir", {{"path", "/no/such/file/anywhere"}}, "The file to show does not exist"},
        {"reveal_item_in_dir", {{"path", "relative/path"}}, "The file to show does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // The invocation carries the full name with its "plugin:opener|" prefix, which the
        // argument error quotes, while handle() receives the bare command.
        framework::Invocation invocation{"plugin:opener|" + c.command, c.args, "main", "main", granted_scopes()};
        Answer answer;
        auto responder = answer.responder();
        // A refused command still counts as handled: true says that the plugin knows the command,
        // and the refusal itself comes through the answer.
        ASSERT_TRUE(plugin->handle(app, c.command, invocation, responder));
        ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
        // The result has to be a failure before its error() may be read, so this check stops the
        // test first.
        ASSERT_FALSE(**answer.value);
        EXPECT_EQ((*answer.value)->error().message, c.message);
    }
}

namespace {

// "as" is an array of strings, here the URIs, and "s" a single string. There is no "out" argument,
// so the reply is empty. The signature has to agree with what reveal() sends and with the format
// string that unpacks it in start().
constexpr const char *file_manager_xml = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A file manager on the test's session bus that records what it was asked to show.
struct FakeFileManager {
    GDBusConnection *bus{nullptr};
    // Zero means "not registered" for both ids; the destructor relies on that when start() did not
    // get this far.
    guint owner{0};
    guint object{0};
    // Set by the name-acquired callback and awaited at the end of start().
    bool owned{false};
    std::vector<std::string> shown;

    void start()
    {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(file_manager_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
               GDBusMethodInvocation *invocation, gpointer data) {
                // The iterator is allocated by g_variant_get and freed below. The "&s" strings are
                // only borrowed from `parameters`, so each is copied into `shown` while the call
                // is still being handled.
                GVariantIter *uris = nullptr;
                const gchar *startup = nullptr;
                g_variant_get(parameters, "(as&s)", &uris, &startup);
                const gchar *uri = nullptr;
                while (g_variant_iter_next(uris, "&s", &uri))
                    static_cast<FakeFileManager *>(data)->shown.emplace_back(uri);
                g_variant_iter_free(uris);
                // Sends the empty reply. Without it the caller would wait until its timeout and
                // then fall back to opening the folder.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a call that arrives as soon as
        // the name is owned finds its method.
        object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, gpointer data) { static_cast<FakeFileManager *>(data)->owned = true; },
            nullptr, this, nullptr);
        // Owning the name is confirmed through the main loop; a reveal sent earlier could find no
        // file manager on the bus.
        ASSERT_TRUE(spin_until([&] { return owned; }));
    }

    ~FakeFileManager()
    {
        // Takes things down in reverse: the name, then the object whose callbacks point to this
        // struct, then the connection that both need.
        if (owner)
            g_bus_unown_name(owner);
        if (object)
            g_dbus_connection_unregister_object(bus, object);
        if (bus)
            g_object_unref(bus);
    }
};

}  // namespace

TEST(Opener, RevealAsksTheFileManagerToSelectTheFile)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    FakeFileManager manager;
    manager.start();

    auto folder = std::filesystem::path(std::getenv("HOME"));
    std::filesystem::create_directories(folder);
    // The space is there to check the escaping: the file manager must receive "reveal%20me.txt".
    auto file = folder / "reveal me.txt";
    // The temporary stream closes at the end of this statement, so the file exists before the
    // command checks for it.
    std::ofstream(file) << "x";
    framework::plugin_testing::TestApp app;
    auto plugin = framework::plugins::opener();
    framework::Invocation invocation{"plugin:opener|reveal_item_in_dir", {{"path", file.string()}}, "main", "main", granted_scopes()};
    Answer answer;
    auto responder = answer.responder();
    ASSERT_TRUE(plugin->handle(app, "reveal_item_in_dir", invocation, responder));
    ASSERT_TRUE(spin_until([&] { return answer.ready(); }));
    ASSERT_TRUE(**answer.value) << (*answer.value)->error().message;
    // Comparing the whole list also proves that exactly one item was asked for. The folder is
    // inserted unescaped, so HOME must hold only characters that a file URI keeps as they are.
    EXPECT_EQ(manager.shown, std::vector<std::string>{"file://" + folder.string() + "/reveal%20me.txt"});
}
