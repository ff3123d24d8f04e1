#include "gtk/webkit_bridge.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/invoke.hpp"
#include "page_blocks.hpp"
#include "gtk/block_files.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace framework::gtk {
namespace {

constexpr const char *handler_name = "invoke";
constexpr const char *malformed_call = "malformed page call";
// The user message of the web process extension: calls whose large texts and bytes travel beside
// their JSON, both ways.
using block_files::message_name;
using block_files::min_file_block;

// The whole content of the memory file at `index` of `files`. Read, not mapped: a file that the
// web process shrank later cannot fault the shell.
std::optional<std::string> read_memory_file(GUnixFDList *files, gint32 index)
{
    if (!files || index < 0 || index >= g_unix_fd_list_get_length(files))
        return std::nullopt;
    int fd = g_unix_fd_list_get(files, index, nullptr);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size >= 0) {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        if (block_files::read_whole(fd, data.data(), data.size()))
            content = std::move(data);
    }
    close(fd);
    return content;
}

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
Json make_envelope(Result<Json> result)
{
    return result ? Json{{"ok", std::move(*result)}} : Json{{"error", result.error().message}};
}

// Script messages carry JSON only: byte blocks go as base64 text.
void send_reply(PendingReply &pending, Result<Json> result)
{
    Json envelope = make_envelope(std::move(result));
    for (auto &block : bridge::take_answer_blocks(envelope)) {
        const auto &bytes = std::get<Json::binary_t>(block.content);
        gchar *text = g_base64_encode(bytes.data(), bytes.size());
        envelope[Json::json_pointer(block.pointer)] = text;
        g_free(text);
    }
    auto text = bridge::page_json_text(envelope, false);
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
    return Responder([pending](Result<Json> result) { send_reply(*pending, std::move(result)); });
}

// A block as a byte string that owns it, handed to GLib without a copy.
template <typename Content>
GVariant *byte_string(Content content)
{
    auto *held = new Content(std::move(content));
    return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, held->data(), held->size(), TRUE,
                                   [](gpointer data) { delete static_cast<Content *>(data); }, held);
}

// One block of an answer: small ones inside the message, large ones in a memory file of `files`.
template <typename Content>
GVariant *answer_block(const std::string &pointer, char kind, Content content, GUnixFDList *files)
{
    gint32 file = -1;
    if (content.size() >= min_file_block) {
        int fd = block_files::write_memory_file(content.data(), content.size(), block_files::Sealing::sealed);
        if (fd >= 0) {
            file = g_unix_fd_list_append(files, fd, nullptr);
            close(fd);
        }
    }
    GVariant *data = file >= 0 ? g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, nullptr, 0, TRUE, nullptr, nullptr)
                               : byte_string(std::move(content));
    return g_variant_new("(sy@ayh)", pointer.c_str(), kind, data, file);
}

// The answer to a call from the web process extension: the envelope as JSON text, and its large
// texts and byte blocks beside it, each with the place it belongs, its kind ('t' for a UTF-8 text,
// 'b' for bytes) and, for a large one, the memory file that holds it.
void send_blocks_reply(WebKitUserMessage *message, Result<Json> result)
{
    Json envelope = make_envelope(std::move(result));
    auto blocks = bridge::take_answer_blocks(envelope, bridge::min_text_block);
    auto text = bridge::page_json_text(envelope, false);
    GUnixFDList *files = g_unix_fd_list_new();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(syayh)"));
    for (auto &block : blocks) {
        if (auto *utf8 = std::get_if<std::string>(&block.content))
            g_variant_builder_add_value(&list, answer_block(block.pointer, 't', std::move(*utf8), files));
        else
            g_variant_builder_add_value(
                &list, answer_block(block.pointer, 'b', std::move(std::get<Json::binary_t>(block.content)), files));
    }
    GVariant *parameters = g_variant_new("(sa(syayh))", text.c_str(), &list);
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(message_name, parameters, files));
    g_object_unref(files);
}

Json parse_message(const char *text)
{
    if (!text)
        return Json();
    Json message = Json::parse(text, nullptr, false);
    return message.is_discarded() ? Json() : message;
}

Json read_message(JSCValue *value)
{
    char *text = jsc_value_to_json(value, 0);
    Json message = parse_message(text);
    g_free(text);
    return message;
}

// A call from the web process extension: its JSON text, the mark the page left where a block
// stands, and the blocks ('t' for a UTF-8 text, 'b' for bytes; a large one in a memory file).
Json read_blocks_message(WebKitUserMessage *call)
{
    GVariant *parameters = webkit_user_message_get_parameters(call);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa(yayh))")))
        return Json();
    GUnixFDList *files = webkit_user_message_get_fd_list(call);
    const char *text = nullptr;
    const char *mark = nullptr;
    GVariantIter *list = nullptr;
    g_variant_get(parameters, "(&s&sa(yayh))", &text, &mark, &list);
    Json message = parse_message(text);
    std::vector<bridge::BlockContent> blocks;
    guchar kind = 0;
    GVariant *block = nullptr;
    gint32 file = -1;
    bool complete = true;
    while (g_variant_iter_loop(list, "(y@ayh)", &kind, &block, &file)) {
        std::string content;
        if (file >= 0) {
            auto read = read_memory_file(files, file);
            if (!read)
                complete = false;
            else
                content = std::move(*read);
        } else {
            gsize size = 0;
            const auto *data = static_cast<const char *>(g_variant_get_fixed_array(block, &size, 1));
            if (size > 0)
                content.assign(data, size);
        }
        if (kind == 't')
            blocks.emplace_back(std::move(content));
        else
            blocks.emplace_back(Json::binary_t(std::vector<std::uint8_t>(content.begin(), content.end())));
    }
    g_variant_iter_free(list);
    // A block that could not be read leaves the call without one of its arguments.
    if (!complete)
        return Json();
    bridge::put_call_blocks(message, mark, blocks);
    return message;
}

void answer_message(GtkAppWindow &window, Json message, const Responder &responder)
{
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
    // The page's save before a close or an exit goes on: the hold waits on.
    if (auto saving = message.find("saving"); saving != message.end() && saving->is_boolean()) {
        if (from_main_frame)
            window.app().page_still_saving(window.label());
        return responder.resolve(nullptr);
    }
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return responder.reject(malformed_call);
    bridge::CallSource source{window.label(), window.label(), window.url(), from_main_frame};
    auto given = message.find("args");
    Json args = given != message.end() ? std::move(*given) : Json();
    window.app().handle_call(source, command->get<std::string>(), std::move(args), responder);
}

gboolean on_invoke(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply, gpointer data)
{
    auto responder = make_responder(reply, value);
    try {
        answer_message(*static_cast<GtkAppWindow *>(data), read_message(value), responder);
    } catch (const std::exception &error) {
        responder.reject(error.what());
    }
    return TRUE;
}

// Calls from the web process extension: the same calls, checked the same way, with large texts
// and byte blocks handed over as they are.
gboolean on_user_message(WebKitWebView *, WebKitUserMessage *message, gpointer data)
{
    if (g_strcmp0(webkit_user_message_get_name(message), message_name) != 0)
        return FALSE;
    auto *held = WEBKIT_USER_MESSAGE(g_object_ref(message));
    Responder responder([held](Result<Json> result) {
        send_blocks_reply(held, std::move(result));
        g_object_unref(held);
    });
    try {
        answer_message(*static_cast<GtkAppWindow *>(data), read_blocks_message(message), responder);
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

void connect_bridge(GtkApp &, GtkAppWindow &window, WebKitWebView *view, WebKitUserContentManager *content)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), &window);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &window);
}

}  // namespace framework::gtk
