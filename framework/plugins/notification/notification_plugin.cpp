/*
 * Answers the page's notification commands and turns a click on a shown notification into an event
 * for the page. A successful send stores the page's options under the id the service returned; a
 * later click looks them up, brings the window forward, emits them and closes the notification.
 * That map is the link between an id and its options, and entries leave it on a click or when the
 * service reports the notification closed.
 */
#include "desktop_notifier.hpp"

#include "framework/app.hpp"
#include "framework/plugins/simple_plugins.hpp"

#include <map>

namespace framework::plugins {

namespace {

constexpr std::string_view action_event = "notification://action";

// Desktop notifications. Showing them needs no permission on Linux; a click brings window
// `main` back and hands the notification to the page.
class NotificationPlugin final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }

    Result<void> initialize(App &app, const Json &) override
    {
        m_app = &app;
        m_app_name = app.context().config.product_name.empty() ? "Velmor" : app.context().config.product_name;
        m_notifier = std::make_unique<notification::detail::DesktopNotifier>(
            [this](std::uint32_t id, const std::string &) { clicked(id); },
            [this](std::uint32_t id) { m_shown.erase(id); });
        return {};
    }

    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        // Sets the plugin up on first use when there is no notifier yet.
        if (!m_notifier)
            (void)initialize(app, nullptr);
        if (command == "is_permission_granted") {
            responder.resolve(true);
        } else if (command == "request_permission" || command == "permission_state") {
            responder.resolve("granted");
        } else if (command == "notify" || command == "show") {
            show(invocation, responder);
        } else {
            return false;
        }
        return true;
    }

    void on_exit(App &) override { m_notifier.reset(); }

private:
    void show(Invocation &invocation, Responder &responder)
    {
        // Without an "options" key the arguments themselves are taken as the options, so a bare
        // title works as well as the nested form.
        Json options = invocation.args.value("options", invocation.args);
        // The object test must come first, since value() throws on anything but an object. An
        // empty title string is accepted.
        if (!options.is_object() || !options.value("title", Json()).is_string()) {
            responder.reject(invalid_args_text("options", invocation.command, "expected an object with a title"));
            return;
        }
        auto text = [&](const char *key) {
            // A missing or non-string field becomes empty text instead of an error.
            auto value = options.value(key, Json());
            return value.is_string() ? value.get<std::string>() : std::string{};
        };
        notification::detail::Message message{m_app_name, text("title"), text("body"), text("icon")};
        m_notifier->send(message, [this, options, responder](Result<std::uint32_t> id) {
            if (!id) {
                responder.reject(id.error().message);
                return;
            }
            m_shown[*id] = options;
            responder.resolve(nullptr);
        });
    }

    void clicked(std::uint32_t id)
    {
        auto found = m_shown.find(id);
        if (found == m_shown.end())
            return;
        // Copied before the erase, which destroys the entry. Erasing here also makes a repeated
        // click, or the closed signal that follows close, find nothing.
        Json options = found->second;
        m_shown.erase(found);
        if (Window *window = m_app->window("main")) {
            window->show();
            window->unminimize();
            window->set_focus();
        }
        m_app->emit(action_event, options);
        m_notifier->close(id);
    }

    App *m_app{nullptr};
    std::string m_app_name;
    std::unique_ptr<notification::detail::DesktopNotifier> m_notifier;
    std::map<std::uint32_t, Json> m_shown;
};

}  // namespace

std::unique_ptr<Plugin> notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace framework::plugins
