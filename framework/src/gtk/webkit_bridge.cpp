#include "gtk/webkit_bridge.hpp"

#include <exception>
#include <memory>

#include "framework/invoke.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"

namespace framework::gtk {
namespace {

constexpr const char *handler_name = "invoke";
constexpr const char *malformed_call = "malformed page call";

// The page's promise and the script context its answer is written in. Main thread only.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply *r, JSCContext *c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c)))
    {
    }
    ~PendingReply()
    {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply &) = delete;
    PendingReply &operator=(const PendingReply &) = delete;

    WebKitScriptMessageReply *reply;
    JSCContext *context;
};

// The reply envelope: {"ok": value} or {"error": text}; the core page script turns it into
// a resolved or rejected promise, so a rejection carries the exact text.
void send_reply(PendingReply &pending, const Result<Json> &result)
{
    Json envelope = result ? Json{{"ok", *result}} : Json{{"error", result.error().message}};
    auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue *value = jsc_value_new_from_json(pending.context, text.c_str());
    if (!value) {
        webkit_script_message_reply_return_error_message(pending.reply, "the answer could not be encoded");
        return;
    }
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

Responder make_responder(WebKitScriptMessageReply *reply, JSCValue *message)
{
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    return Responder([pending](Result<Json> result) { send_reply(*pending, result); });
}

Json read_message(JSCValue *value)
{
    char *text = jsc_value_to_json(value, 0);
    if (!text)
        return Json();
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    return message.is_discarded() ? Json() : message;
}

void answer_message(GtkAppWindow &window, JSCValue *value, const Responder &responder)
{
    Json message = read_message(value);
    if (!message.is_object())
        return responder.reject(malformed_call);
    auto key = message.find("key");
    bool from_main_frame = key != message.end() && key->is_string() && !key->get_ref<const std::string &>().empty() &&
                           key->get_ref<const std::string &>() == window.bridge_key();

    if (auto ready = message.find("ready"); ready != message.end() && ready->is_boolean()) {
        if (from_main_frame)
            window.mark_page_ready();
        return responder.resolve(nullptr);
    }
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return responder.reject(malformed_call);
    bridge::CallSource source{window.label(), window.label(), window.url(), from_main_frame};
    Json args = message.contains("args") ? message["args"] : Json();
    window.app().handle_call(source, command->get<std::string>(), std::move(args), responder);
}

gboolean on_invoke(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply, gpointer data)
{
    auto responder = make_responder(reply, value);
    try {
        answer_message(*static_cast<GtkAppWindow *>(data), value, responder);
    } catch (const std::exception &error) {
        responder.reject(error.what());
    }
    return TRUE;
}

}  // namespace

std::string bridge_key_script(const std::string &key, const std::string &label)
{
    Json info{{"key", key}, {"label", label}};
    return "Object.defineProperty(window, \"__FRAMEWORK_BRIDGE__\", {value: " +
           info.dump(-1, ' ', true, Json::error_handler_t::replace) +
           ", configurable: true, enumerable: false, writable: false});";
}

void connect_bridge(GtkApp &, GtkAppWindow &window, WebKitUserContentManager *content)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), &window);
}

}  // namespace framework::gtk
