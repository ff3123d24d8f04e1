/*
 * Drives the notification plugin through its handle method against a real session bus, where the
 * test process itself can play the notification service. The fake service records what Notify and
 * CloseNotification receive and can emit the click signal; the fixture sends commands and waits
 * for their answers. One test runs without the fake service, the other follows a message from
 * Notify through the click to the window, the emitted event and the closing call. Replies and
 * signals arrive asynchronously, so results are awaited with spin_until before they are checked.
 */
#include "../store/test_app.hpp"

#include "desktop_notifier.hpp"

#include "framework/plugins/simple_plugins.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

using framework::Json;
using framework::plugin_testing::Answer;
using framework::plugin_testing::RecordingWindow;
using framework::plugin_testing::spin_until;
using framework::plugin_testing::TestApp;

namespace {

// The argument types must add up to the tuple the notifier sends and the u it expects back,
// because GDBus checks calls against this description before the handler sees them.
constexpr const char *service_xml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A notification service on the test's own session bus, run by this process.
struct FakeService {
    GDBusConnection *bus{nullptr};
    guint owner{0};
    guint object{0};
    bool owned{false};
    std::vector<Json> notified;   // app name, icon, title, body, actions
    std::vector<std::uint32_t> closed;

    void start()
    {
        // The process shares one session connection, so the notifier's g_bus_get yields this same
        // one, and its calls still travel through the bus by name.
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(service_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method, GVariant *parameters,
               GDBusMethodInvocation *invocation, gpointer data) {
                auto *self = static_cast<FakeService *>(data);
                if (g_str_equal(method, "Notify")) {
                    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
                    guint32 replaces = 0;
                    GVariantIter *actions = nullptr, *hints = nullptr;
                    gint32 timeout = 0;
                    // The & forms borrow the strings from parameters, so only the two iterators
                    // need freeing.
                    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &title, &body, &actions,
                                  &hints, &timeout);
                    Json action_list = Json::array();
                    const gchar *action = nullptr;
                    while (g_variant_iter_next(actions, "&s", &action))
                        action_list.push_back(action);
                    g_variant_iter_free(actions);
                    g_variant_iter_free(hints);
                    // Recorded before the reply, so the count is already 1 for the first message
                    // and its id is 41 + 1 = 42.
                    self->notified.push_back(Json{app, icon, title, body, action_list});
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u + self->notified.size()));
                } else {
                    guint32 id = 0;
                    g_variant_get(parameters, "(u)", &id);
                    self->closed.push_back(id);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr, nullptr, {}};
        object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                   &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, gpointer data) { static_cast<FakeService *>(data)->owned = true; },
            nullptr, this, nullptr);
        // The name is granted through a callback; a Notify sent earlier could find no service.
        ASSERT_TRUE(spin_until([&] { return owned; }));
    }

    void click(std::uint32_t id)
    {
        // A null destination broadcasts the signal, and it reaches the notifier because this
        // connection owns the name its subscriptions filter on.
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    }

    ~FakeService()
    {
        // The guards allow for a service that was never started or only partly set up.
        if (owner)
            g_bus_unown_name(owner);
        if (object)
            g_dbus_connection_unregister_object(bus, object);
        if (bus)
            g_object_unref(bus);
    }
};

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus (dbus-run-session)";
        m_app.mutable_context().config.product_name = "Velmor";
        m_app.open_windows = {&m_window};
        ASSERT_TRUE(m_plugin->initialize(m_app, nullptr));
    }

    framework::Result<Json> call(std::string_view command, Json args)
    {
        framework::Invocation invocation{"plugin:notification|" + std::string{command}, std::move(args), "main", "main", {}};
        Answer answer;
        auto responder = answer.responder();
        EXPECT_TRUE(m_plugin->handle(m_app, command, invocation, responder));
        // The answer to a notify comes only after a bus round trip, so handle returning is not
        // enough.
        EXPECT_TRUE(spin_until([&] { return answer.ready(); }));
        return **answer.value;
    }

    // Members are destroyed in reverse order, so the plugin goes first, while the app it points to
    // still exists.
    TestApp m_app;
    RecordingWindow m_window{"main"};
    std::unique_ptr<framework::Plugin> m_plugin = framework::plugins::notification();
};

}  // namespace

TEST_F(NotificationTest, WithoutANotificationServiceSendingFailsCleanly)
{
    EXPECT_EQ(*call("is_permission_granted", Json::object()), Json(true));
    EXPECT_EQ(*call("request_permission", Json::object()), Json("granted"));
    // The fake service is not started here, so with no owner for the service name the call fails
    // and the plugin passes on the notifier's text.
    auto sent = call("notify", {{"options", {{"title", "Done"}, {"body", "The session finished"}}}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Notifications are not available");
}

TEST_F(NotificationTest, AClickBringsTheWindowBackAndReachesThePage)
{
    FakeService service;
    service.start();

    // The extra field means nothing to the plugin and must come back untouched in the event; the
    // less-than sign and the ampersand exercise the escaping.
    auto options = Json{{"title", "Session idle"}, {"body", "a < b & c"}, {"icon", "https://velmor.ai/favicon-96x96.png"},
                        {"extra", {{"href", "/session/1"}}}};
    ASSERT_TRUE(call("notify", {{"options", options}}));
    ASSERT_EQ(service.notified.size(), 1u);
    EXPECT_EQ(service.notified[0], (Json{"Velmor", "", "Session idle", "a &lt; b &amp; c", {"default", "Open"}}))
        << "the body is escaped and a web address is not used as an icon";

    service.click(42);
    ASSERT_TRUE(spin_until([&] { return !m_app.emitted().empty(); }));
    EXPECT_EQ(m_window.requests, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    auto emitted = m_app.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "notification://action");
    EXPECT_EQ(emitted[0].payload, options);
    // The close call is sent after the event, so it needs its own wait.
    ASSERT_TRUE(spin_until([&] { return !service.closed.empty(); }));
    EXPECT_EQ(service.closed, std::vector<std::uint32_t>{42});

    // Clicks on a closed or foreign notification change nothing. The bus keeps one sender's
    // messages in order, so once the next call is answered both clicks have been seen.
    service.click(42);
    service.click(999);
    // The first click removed 42 from the plugin's map and 999 was never in it, so the counts stay
    // at 1 event and 3 window requests.
    ASSERT_TRUE(call("notify", {{"options", {{"title", "Next"}}}}));
    EXPECT_EQ(m_app.emitted().size(), 1u);
    EXPECT_EQ(m_window.requests.size(), 3u);
}
