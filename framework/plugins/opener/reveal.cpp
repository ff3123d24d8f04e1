/*
 * Shows a file in the file manager through a chain of asynchronous steps: reveal() checks the path
 * and requests the session bus, on_bus() sends the call, on_shown() takes the reply. A single
 * heap-allocated Request travels along as the callback data; each step takes it back into a
 * unique_ptr and either finishes or releases it to the next. Without a bus or a good reply, the
 * containing folder is opened instead.
 */
#include "reveal.hpp"

#include "messages.hpp"
#include "../shell/open_target.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace framework::opener::detail {

namespace {

constexpr int file_manager_timeout_ms = 5000;

struct Request {
    std::string path;
    std::string uri;
    std::function<void(Result<void>)> done;
};

void open_parent_folder(std::unique_ptr<Request> request)
{
    auto parent = std::filesystem::path(request->path).parent_path();
    GFile *folder = g_file_new_for_path(parent.c_str());
    gchar *uri = g_file_get_uri(folder);
    std::string folder_uri = uri;
    g_free(uri);
    g_object_unref(folder);
    // The request is freed when this function returns, so the callback moves into the lambda. The
    // launcher's own error is replaced by one fixed message.
    auto done = std::move(request->done);
    shell::open_target::launch_default(folder_uri, [done = std::move(done)](Result<void> result) {
        done(result ? Result<void>{} : Error{ErrorCode::Unavailable, std::string{messages::reveal_failed}});
    });
}

void on_shown(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Request> request{static_cast<Request *>(data)};
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        request->done(Result<void>{});
        return;
    }
    // An absent file manager, an error reply and a timeout are all treated alike: the cause is
    // dropped and the folder opened.
    g_clear_error(&error);
    open_parent_folder(std::move(request));
}

void on_bus(GObject *, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Request> request{static_cast<Request *>(data)};
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_clear_error(&error);
        open_parent_folder(std::move(request));
        return;
    }
    // The array only borrows the URI; "^as" copies it into the message.
    const gchar *uris[] = {request->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, on_shown, request.release());
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

}  // namespace

void reveal(const std::string &path, std::function<void(Result<void>)> done)
{
    std::error_code error;
    // The overload with an error code makes an unreadable location count as missing instead of
    // throwing. In this case `done` runs before reveal() returns.
    if (path.empty() || !std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, error)) {
        done(Error{ErrorCode::NotFound, std::string{messages::reveal_missing}});
        return;
    }
    GFile *file = g_file_new_for_path(path.c_str());
    gchar *uri = g_file_get_uri(file);
    auto request = std::make_unique<Request>(Request{path, uri, std::move(done)});
    g_free(uri);
    g_object_unref(file);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request.release());
}

}  // namespace framework::opener::detail
