// Loaded by WebKit into the web process. Gives the top frame of the app's pages a second way to
// call the shell, for answers that carry bytes: the call goes out as a user message, and the answer
// comes back as JSON text plus byte blocks, which are put into the answer as Uint8Arrays. The
// script-message bridge can only carry JSON, so bytes there would have to travel as text.
//
// Page side: window.__FRAMEWORK_BYTES__(messageJson, resolve, reject). The core page script takes
// the function and hides it before any other script runs.
#include <cstring>
#include <string>
#include <string_view>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char *function_name = "__FRAMEWORK_BYTES__";
constexpr const char *message_name = "framework-invoke-bytes";

// The page's two callbacks, kept until the shell answers.
struct Pending {
    JSCValue *resolve;
    JSCValue *reject;
};

void settle(JSCValue *callback, JSCValue *argument)
{
    JSCValue *result = jsc_value_function_call(callback, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
}

void reject_with(Pending &pending, const char *text)
{
    JSCValue *message = jsc_value_new_string(jsc_value_get_context(pending.reject), text);
    settle(pending.reject, message);
    g_object_unref(message);
}

// Undoes the escaping of one JSON pointer token ("~1" is "/", "~0" is "~").
std::string pointer_token(std::string_view token)
{
    std::string name;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
            name += token[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            name += token[i];
        }
    }
    return name;
}

// Puts `block` at the place the pointer names inside `root`; a pointer that names nothing is skipped.
void place_bytes(JSCContext *context, JSCValue *root, std::string_view pointer, GVariant *block)
{
    if (pointer.empty() || pointer.front() != '/')
        return;
    JSCValue *parent = JSC_VALUE(g_object_ref(root));
    std::size_t at = 1;
    for (;;) {
        auto end = pointer.find('/', at);
        auto name = pointer_token(pointer.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            gsize size = 0;
            const void *data = g_variant_get_fixed_array(block, &size, 1);
            // The array's memory belongs to the script engine: WebKit does not allow outside memory there.
            JSCValue *array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
            gsize length = 0;
            void *target = jsc_value_typed_array_get_data(array, &length);
            if (size > 0 && target && length == size)
                std::memcpy(target, data, size);
            if (jsc_value_is_object(parent))
                jsc_value_object_set_property(parent, name.c_str(), array);
            g_object_unref(array);
            break;
        }
        JSCValue *child = jsc_value_is_object(parent) ? jsc_value_object_get_property(parent, name.c_str()) : nullptr;
        g_object_unref(parent);
        if (!child)
            return;
        parent = child;
        at = end + 1;
    }
    g_object_unref(parent);
}

void on_answer(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *pending = static_cast<Pending *>(data);
    GError *error = nullptr;
    WebKitUserMessage *reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant *parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa(say))"))) {
        reject_with(*pending, error ? error->message : "the shell gave no answer");
    } else {
        JSCContext *context = jsc_value_get_context(pending->resolve);
        const char *json = nullptr;
        GVariantIter *blocks = nullptr;
        g_variant_get(parameters, "(&sa(say))", &json, &blocks);
        JSCValue *envelope = jsc_value_new_from_json(context, json);
        if (!envelope) {
            jsc_context_clear_exception(context);
            reject_with(*pending, "the answer could not be read");
        } else {
            const char *pointer = nullptr;
            GVariant *block = nullptr;
            while (g_variant_iter_loop(blocks, "(&s@ay)", &pointer, &block))
                place_bytes(context, envelope, pointer, block);
            settle(pending->resolve, envelope);
            g_object_unref(envelope);
        }
        g_variant_iter_free(blocks);
    }
    if (error)
        g_error_free(error);
    if (reply)
        g_object_unref(reply);
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

// (messageJson, resolve, reject): sends the call to the shell; the answer settles the promise.
void send_call(GPtrArray *arguments, gpointer page)
{
    if (arguments->len < 3)
        return;
    auto *message = static_cast<JSCValue *>(arguments->pdata[0]);
    auto *resolve = static_cast<JSCValue *>(arguments->pdata[1]);
    auto *reject = static_cast<JSCValue *>(arguments->pdata[2]);
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject))
        return;
    auto *pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    if (!jsc_value_is_string(message)) {
        reject_with(*pending, "malformed page call");
        g_object_unref(pending->resolve);
        g_object_unref(pending->reject);
        delete pending;
        return;
    }
    char *text = jsc_value_to_string(message);
    WebKitUserMessage *call = webkit_user_message_new(message_name, g_variant_new_take_string(text));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), call, nullptr, on_answer, pending);
}

void on_window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer)
{
    // Only the top frame: other frames call the shell through the script-message bridge only.
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue *function = jsc_value_new_function_variadic(context, function_name, G_CALLBACK(send_call), page, nullptr,
                                                         G_TYPE_NONE);
    JSCValue *global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, function_name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
