// Loaded by WebKit into the web process. Gives the top frame of the app's pages a second way to
// call the shell, on which large texts and byte arrays travel beside the call's JSON instead of
// inside it, both ways: the call goes out as a user message (its JSON, and each block as UTF-8 or
// bytes), and the answer comes back as JSON text plus blocks, which are put into the answer as
// strings and Uint8Arrays. Blocks of 3 KiB or more go in memory files passed with the message.
// The script-message bridge carries JSON only, so there every text is escaped and parsed, and bytes
// would have to travel as text.
//
// Page side: window.__FRAMEWORK_BYTES__(messageJson, mark, blocks, resolve, reject, kinds), where
// `blocks` is an array of strings and Uint8Arrays, the JSON holds {"<mark>": n} where block n
// stands, and `kinds` (optional) has a letter per block: 't' marks a Uint8Array that holds a text
// the page wrote in UTF-8 itself. The core page script takes the function and hides it before any
// other script runs.
//
// It also sets how the web process's allocator treats large blocks (see keep_large_blocks_in_heap).
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "gtk/block_files.hpp"

namespace {

namespace block_files = framework::block_files;
using block_files::min_file_block;

constexpr const char *function_name = "__FRAMEWORK_BYTES__";

// Sealed files at least this large are mapped; smaller ones are read. Undoing a mapping stops every
// thread of the web process to flush its address translations, which costs more than copying a
// small file into memory the allocator already holds (about 0.2 ms against microseconds for 24 KB).
constexpr gsize min_mapped_block = 128 * 1024;

// The content of a large memory file the shell sealed against shrinking and writing, mapped rather
// than copied (a text is copied once more into the script engine anyway), or nothing for a small
// file or one without those seals: a file that can still shrink could fault the web process while
// it is read.
GBytes *map_sealed_file(int fd, gsize size)
{
    constexpr int needed = F_SEAL_SHRINK | F_SEAL_WRITE;
    int seals = fcntl(fd, F_GET_SEALS);
    if (size < min_mapped_block || seals < 0 || (seals & needed) != needed)
        return nullptr;
    // Populated at once: one call maps every page instead of a fault per page as the text is read.
    void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED)
        return nullptr;
    struct Mapping {
        void *data;
        gsize size;
    };
    return g_bytes_new_with_free_func(data, size,
                                      [](gpointer held) {
                                          auto *mapping = static_cast<Mapping *>(held);
                                          munmap(mapping->data, mapping->size);
                                          delete mapping;
                                      },
                                      new Mapping{data, size});
}

// The whole content of the memory file at `index` of `files`, or nothing.
GBytes *read_memory_file(GUnixFDList *files, gint32 index)
{
    if (!files || index < 0 || index >= g_unix_fd_list_get_length(files))
        return nullptr;
    int fd = g_unix_fd_list_get(files, index, nullptr);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    GBytes *bytes = nullptr;
    bool sized = fstat(fd, &info) == 0 && info.st_size >= 0;
    if (sized)
        bytes = map_sealed_file(fd, static_cast<gsize>(info.st_size));
    if (sized && !bytes) {
        auto size = static_cast<gsize>(info.st_size);
        auto *data = static_cast<char *>(g_malloc(size > 0 ? size : 1));
        if (block_files::read_whole(fd, data, size))
            bytes = g_bytes_new_take(data, size);
        else
            g_free(data);
    }
    close(fd);
    return bytes;
}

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

// A block as the page gets it: a string made from UTF-8 ('t'), or a Uint8Array of the bytes.
JSCValue *block_value(JSCContext *context, char kind, GBytes *bytes)
{
    if (kind == 't')
        return jsc_value_new_string_from_bytes(context, bytes);
    gsize size = 0;
    const void *data = g_bytes_get_data(bytes, &size);
    // The array's memory belongs to the script engine: WebKit does not allow outside memory there.
    JSCValue *array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    void *target = jsc_value_typed_array_get_data(array, &length);
    if (size > 0 && target && length == size)
        std::memcpy(target, data, size);
    return array;
}

// Puts `value` at the place the pointer names inside `root`; a pointer that names nothing is skipped.
void place_block(JSCValue *root, std::string_view pointer, JSCValue *value)
{
    if (pointer.empty() || pointer.front() != '/')
        return;
    JSCValue *parent = JSC_VALUE(g_object_ref(root));
    std::size_t at = 1;
    for (;;) {
        auto end = pointer.find('/', at);
        auto name = pointer_token(pointer.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            if (jsc_value_is_object(parent))
                jsc_value_object_set_property(parent, name.c_str(), value);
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
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa(syayh))"))) {
        reject_with(*pending, error ? error->message : "the shell gave no answer");
    } else {
        JSCContext *context = jsc_value_get_context(pending->resolve);
        const char *json = nullptr;
        GVariantIter *blocks = nullptr;
        g_variant_get(parameters, "(&sa(syayh))", &json, &blocks);
        GUnixFDList *files = webkit_user_message_get_fd_list(reply);
        JSCValue *envelope = jsc_value_new_from_json(context, json);
        if (!envelope) {
            jsc_context_clear_exception(context);
            reject_with(*pending, "the answer could not be read");
        } else {
            const char *pointer = nullptr;
            guchar kind = 0;
            GVariant *block = nullptr;
            gint32 file = -1;
            while (g_variant_iter_loop(blocks, "(&sy@ayh)", &pointer, &kind, &block, &file)) {
                GBytes *bytes = file >= 0 ? read_memory_file(files, file) : g_variant_get_data_as_bytes(block);
                if (!bytes)
                    continue;
                JSCValue *value = block_value(context, static_cast<char>(kind), bytes);
                g_bytes_unref(bytes);
                place_block(envelope, pointer, value);
                g_object_unref(value);
            }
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

// One block of a call: a string as UTF-8 ('t'), or a Uint8Array of bytes ('b') or, where the page
// marks it 't', of a text it already wrote in UTF-8. A large one goes in a memory file added to
// `files`, written straight from the page's array. Anything else is not a block.
GVariant *call_block(JSCValue *item, char marked, GUnixFDList *files)
{
    GBytes *text = nullptr;
    const void *data = nullptr;
    gsize size = 0;
    char kind = 0;
    if (jsc_value_is_string(item)) {
        text = jsc_value_to_string_as_bytes(item);
        if (!text)
            return nullptr;
        data = g_bytes_get_data(text, &size);
        kind = 't';
    } else if (jsc_value_is_typed_array(item) && jsc_value_typed_array_get_type(item) == JSC_TYPED_ARRAY_UINT8) {
        size = jsc_value_typed_array_get_size(item);
        data = jsc_value_typed_array_get_data(item, nullptr);
        kind = marked == 't' ? 't' : 'b';
    } else {
        return nullptr;
    }
    gint32 file = -1;
    if (size >= min_file_block) {
        int fd = block_files::write_memory_file(data, size, block_files::Sealing::open);
        if (fd >= 0) {
            file = g_unix_fd_list_append(files, fd, nullptr);
            close(fd);
        }
    }
    GBytes *inline_bytes = file >= 0 ? g_bytes_new(nullptr, 0)
                           : text    ? g_bytes_ref(text)
                                     : g_bytes_new(size > 0 ? data : nullptr, size);
    GVariant *block = g_variant_new("(y@ayh)", kind, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, inline_bytes, TRUE),
                                    file);
    g_bytes_unref(inline_bytes);
    if (text)
        g_bytes_unref(text);
    return block;
}

// The call's parameters: (JSON, mark, blocks); nothing when the page gave something else. `kinds`
// holds a letter per block, 't' where a byte array is a text in UTF-8; it may be shorter or empty.
GVariant *call_parameters(JSCValue *message, JSCValue *mark, JSCValue *blocks, std::string_view kinds,
                          GUnixFDList *files)
{
    if (!jsc_value_is_string(message) || !jsc_value_is_string(mark) || !jsc_value_is_array(blocks))
        return nullptr;
    JSCValue *length_value = jsc_value_object_get_property(blocks, "length");
    auto count = static_cast<guint>(jsc_value_to_int32(length_value));
    g_object_unref(length_value);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(yayh)"));
    for (guint i = 0; i < count; ++i) {
        JSCValue *item = jsc_value_object_get_property_at_index(blocks, i);
        GVariant *block = call_block(item, i < kinds.size() ? kinds[i] : 'b', files);
        g_object_unref(item);
        if (!block) {
            g_variant_builder_clear(&list);
            return nullptr;
        }
        g_variant_builder_add_value(&list, block);
    }
    char *text = jsc_value_to_string(message);
    char *mark_text = jsc_value_to_string(mark);
    GVariant *parameters = g_variant_new("(ssa(yayh))", text, mark_text, &list);
    g_free(text);
    g_free(mark_text);
    return parameters;
}

// (messageJson, mark, blocks, resolve, reject[, kinds]): sends the call to the shell; the answer
// settles the promise.
void send_call(GPtrArray *arguments, gpointer page)
{
    if (arguments->len < 5)
        return;
    auto *message = static_cast<JSCValue *>(arguments->pdata[0]);
    auto *mark = static_cast<JSCValue *>(arguments->pdata[1]);
    auto *blocks = static_cast<JSCValue *>(arguments->pdata[2]);
    auto *resolve = static_cast<JSCValue *>(arguments->pdata[3]);
    auto *reject = static_cast<JSCValue *>(arguments->pdata[4]);
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject))
        return;
    auto *pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    GUnixFDList *files = g_unix_fd_list_new();
    std::string kinds;
    if (arguments->len > 5 && jsc_value_is_string(static_cast<JSCValue *>(arguments->pdata[5]))) {
        char *letters = jsc_value_to_string(static_cast<JSCValue *>(arguments->pdata[5]));
        kinds = letters;
        g_free(letters);
    }
    GVariant *parameters = call_parameters(message, mark, blocks, kinds, files);
    if (!parameters) {
        g_object_unref(files);
        reject_with(*pending, "malformed page call");
        g_object_unref(pending->resolve);
        g_object_unref(pending->reject);
        delete pending;
        return;
    }
    WebKitUserMessage *call = webkit_user_message_new_with_fd_list(block_files::message_name, parameters, files);
    g_object_unref(files);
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

// Blocks up to this size come from the allocator's heap, and up to this much freed memory stays at
// the heap's top instead of going back to the system. Left to the allocator's own thresholds, the
// buffers of several megabytes that WebKit takes for each tile of the page blurred under a dialog
// were mapped afresh and returned again and again: every page of them faulted in and zeroed, and
// every return stopped the process's threads to flush their address translations, which was most
// of a theme switch or a dialog's opening over a window-sized page. The price: after such a drawing
// the web process keeps up to this much freed memory.
constexpr int kept_heap_bytes = 32 * 1024 * 1024;

void keep_large_blocks_in_heap()
{
    mallopt(M_MMAP_THRESHOLD, kept_heap_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_heap_bytes);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *)
{
    keep_large_blocks_in_heap();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
