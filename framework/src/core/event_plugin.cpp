/*
 * Serves the page's event commands by changing the app's listener registry or by sending an event
 * out through the app. handle() picks out the four commands and checks the event name, then
 * answer() reads the remaining arguments and does the work. Each of these commands ends in one
 * reply, resolve or reject. handle() returns true even after a rejection, because false means the
 * command was not one of its own.
 */
#include "app_base.hpp"
#include "core/args.hpp"
#include "core/core_plugins.hpp"

namespace framework::core {
namespace {

// plugin:event|listen {event, handler}, unlisten {event, eventId}, emit {event, payload},
// emit_to {target, event, payload}. The page keeps the handlers; the shell keeps who listens.
class EventPlugin final : public Plugin {
public:
    explicit EventPlugin(detail::AppBase &app) : m_app(app) {}

    std::string_view name() const override { return "event"; }

    bool handle(App &, std::string_view command, Invocation &call, Responder &responder) override
    {
        if (command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to") {
            auto event = event_name(call, command);
            if (!event) {
                responder.reject(event.error().message);
                return true;
            }
            answer(command, *event, call, responder);
            return true;
        }
        return false;
    }

private:
    static Result<std::string> event_name(const Invocation &call, std::string_view command)
    {
        auto event = required_arg<std::string>(call, "event", command);
        if (event && !is_valid_event_name(*event))
            return Error{ErrorCode::InvalidArgument,
                         invalid_args_text("event", command,
                                           "event names may only hold letters, digits, \"-\", \"/\", \":\" and \"_\"")};
        return event;
    }

    // Expects a command that handle() has already accepted; whatever is not listen, unlisten or
    // emit is treated as emit_to.
    void answer(std::string_view command, const std::string &event, const Invocation &call, const Responder &responder)
    {
        if (command == "listen") {
            auto handler = required_arg<std::uint64_t>(call, "handler", command);
            if (!handler)
                return responder.reject(handler.error().message);
            // The listener is filed under the calling web view's label, so a page registers only
            // for itself. The same number goes back as the reply and is what unlisten later
            // expects as "eventId".
            m_app.events().listen(call.webview, event, *handler);
            return responder.resolve(*handler);
        }
        if (command == "unlisten") {
            auto handler = required_arg<std::uint64_t>(call, "eventId", command);
            if (!handler)
                return responder.reject(handler.error().message);
            m_app.events().unlisten(call.webview, event, *handler);
            return responder.resolve(nullptr);
        }
        Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
        if (command == "emit") {
            m_app.emit(event, payload);
            return responder.resolve(nullptr);
        }
        auto target = call.args.contains("target") ? call.args["target"] : Json();
        // The target may be a plain string or an object: "main" and {"label": "main"} both address
        // "main".
        if (target.is_object() && target.contains("label"))
            target = target["label"];
        if (!target.is_string())
            return responder.reject(invalid_args_text("target", command, "expected a window label"));
        m_app.emit_to(target.get<std::string>(), event, payload);
        responder.resolve(nullptr);
    }

    // Held by reference, so the app must outlive this plugin.
    detail::AppBase &m_app;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(detail::AppBase &app)
{
    return std::make_unique<EventPlugin>(app);
}

}  // namespace framework::core
