/*
 * Talks to the desktop's notification service over the session bus without blocking. Sending and
 * closing both go through with_bus, which connects on first use, subscribes to two of the
 * service's signals and then runs the waiting step; the reply to a Notify call yields the id that
 * later signals refer to. Signals come back through on_signal to the two handlers given at
 * construction. The shared state owns the connection and both subscriptions, and send reports a
 * missing bus and a failed call with the same error.
 */
#include "desktop_notifier.hpp"

#include <gio/gio.h>

#include <memory>

namespace framework::notification::detail {

namespace {

constexpr const char *service = "org.freedesktop.Notifications";
constexpr const char *object_path = "/org/freedesktop/Notifications";
constexpr int call_timeout_ms = 5000;
constexpr std::string_view unavailable = "Notifications are not available";

}  // namespace

struct DesktopNotifier::State : std::enable_shared_from_this<State> {
    ActionHandler on_action;
    ClosedHandler on_closed;
    GDBusConnection *bus{nullptr};
    guint action_subscription{0};
    guint closed_subscription{0};

    // The subscriptions hold a raw pointer to this object, so they must be removed before it goes;
    // without a bus none were made.
    ~State()
    {
        if (!bus)
            return;
        g_dbus_connection_signal_unsubscribe(bus, action_subscription);
        g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
        g_object_unref(bus);
    }

    static void on_signal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *signal,
                          GVariant *parameters, gpointer data)
    {
        auto *state = static_cast<State *>(data);
        // The type check comes first because g_variant_get requires a matching format; a signal of
        // another shape is ignored.
        if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar *action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            state->on_action(id, action);
        } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            state->on_closed(id);
        }
    }

    // The bus connection, subscribed to the service's signals; made once.
    void with_bus(std::function<void(GDBusConnection *)> next)
    {
        // With a connection the step runs at once, inside the call; otherwise it runs later from
        // the callback, with null if connecting failed. A failure is not remembered, so the next
        // call tries again.
        if (bus) {
            next(bus);
            return;
        }
        // Keeps the state alive until the callback has run, even if the notifier is destroyed
        // meanwhile.
        struct Pending {
            std::shared_ptr<State> state;
            std::function<void(GDBusConnection *)> next;
        };
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject *, GAsyncResult *result, gpointer data) {
                std::unique_ptr<Pending> pending{static_cast<Pending *>(data)};
                GDBusConnection *connection = g_bus_get_finish(result, nullptr);
                auto &state = *pending->state;
                // Two calls made before the first connection arrives both get here; the second
                // drops its extra reference, so the signals are subscribed to just once.
                if (connection && !state.bus) {
                    state.bus = connection;
                    // Subscribing before the waiting step runs means signals for a message it
                    // sends are not missed.
                    state.action_subscription = g_dbus_connection_signal_subscribe(
                        connection, service, service, "ActionInvoked", object_path, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr);
                    state.closed_subscription = g_dbus_connection_signal_subscribe(
                        connection, service, service, "NotificationClosed", object_path, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr);
                } else if (connection) {
                    g_object_unref(connection);
                }
                pending->next(state.bus);
            },
            new Pending{shared_from_this(), std::move(next)});
    }
};

DesktopNotifier::DesktopNotifier(ActionHandler on_action, ClosedHandler on_closed) : m_state(std::make_shared<State>())
{
    m_state->on_action = std::move(on_action);
    m_state->on_closed = std::move(on_closed);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::send(const Message &message, std::function<void(Result<std::uint32_t>)> done)
{
    // The message is copied because this step may run after send has returned; mutable lets done
    // be moved on into the call.
    m_state->with_bus([message, done = std::move(done)](GDBusConnection *bus) mutable {
        if (!bus) {
            done(Error{ErrorCode::Unavailable, std::string{unavailable}});
            return;
        }
        // Services may read the body as markup; the text is shown as written.
        gchar *body = g_markup_escape_text(message.body.c_str(), -1);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Actions are pairs of key and label: the key "default" comes back in ActionInvoked,
        // "Open" is the text.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The 0 replaces no earlier notification and the -1 leaves the expiry to the service.
        // Building the variant copies the strings and consumes both builders, so body can be freed
        // right after.
        GVariant *parameters = g_variant_new("(susssasa{sv}i)", message.app_name.c_str(), 0u,
                                             usable_icon(message.icon).c_str(), message.title.c_str(), body,
                                             &actions, &hints, -1);
        g_free(body);

        g_dbus_connection_call(
            bus, service, object_path, service, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            call_timeout_ms, nullptr,
            [](GObject *source, GAsyncResult *result, gpointer data) {
                // Takes back the heap copy of done, so it is freed on both paths.
                std::unique_ptr<std::function<void(Result<std::uint32_t>)>> done{
                    static_cast<std::function<void(Result<std::uint32_t>)> *>(data)};
                GError *error = nullptr;
                GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // Covers an absent service, an error reply and the timeout alike; the detail goes
                // only to the log.
                if (!reply) {
                    g_message("desktop notification failed: %s", error ? error->message : "");
                    g_clear_error(&error);
                    (*done)(Error{ErrorCode::Unavailable, std::string{unavailable}});
                    return;
                }
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
                (*done)(static_cast<std::uint32_t>(id));
            },
            new std::function<void(Result<std::uint32_t>)>(std::move(done)));
    });
}

void DesktopNotifier::close(std::uint32_t id)
{
    m_state->with_bus([id](GDBusConnection *bus) {
        if (!bus)
            return;
        g_dbus_connection_call(bus, service, object_path, service, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr, nullptr);
    });
}

std::string usable_icon(const std::string &icon)
{
    if (icon.empty() || icon.find("://") == std::string::npos)
        return icon;
    // A file address passes, while an https one ends as an empty string and the message is sent
    // without an icon.
    if (icon.rfind("file://", 0) == 0)
        return icon;
    return {};
}

}  // namespace framework::notification::detail
