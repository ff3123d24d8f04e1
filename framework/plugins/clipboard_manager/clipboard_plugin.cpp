#include "framework/plugins/simple_plugins.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace framework::plugins {

namespace {

GtkClipboard *system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Text on the desktop clipboard. The page copies through the web view itself; this serves the
// shell and pages that are granted it.
class ClipboardPlugin final : public Plugin {
public:
    std::string_view name() const override { return "clipboard-manager"; }

    bool handle(App &, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (command == "read_text") {
            gtk_clipboard_request_text(
                system_clipboard(),
                [](GtkClipboard *, const gchar *text, gpointer data) {
                    std::unique_ptr<Responder> responder{static_cast<Responder *>(data)};
                    responder->resolve(text ? std::string{text} : std::string{});
                },
                new Responder(responder));
            return true;
        }
        if (command == "write_text") {
            auto text = invocation.args.value("text", Json());
            if (!text.is_string()) {
                responder.reject(invalid_args_text("text", invocation.command, "expected a string"));
                return true;
            }
            auto value = text.get<std::string>();
            gtk_clipboard_set_text(system_clipboard(), value.c_str(), static_cast<gint>(value.size()));
            // A clipboard manager, where there is one, keeps the text after we exit.
            gtk_clipboard_set_can_store(system_clipboard(), nullptr, 0);
            responder.resolve(nullptr);
            return true;
        }
        if (command == "clear") {
            gtk_clipboard_clear(system_clipboard());
            responder.resolve(nullptr);
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_manager() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace framework::plugins
