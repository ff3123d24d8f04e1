/*
 * Offers message boxes and file choosers to pages, and a blocking message box to native code.
 * handle turns the JSON arguments into options and passes them on with a callback, which resolves
 * the page's call once there is an outcome. blocking_message first tries the automatic answers,
 * then posts the box to the main thread and waits on a future, so it is meant for other threads.
 */
#include "framework/plugins/dialog.hpp"

#include "gtk_dialogs.hpp"

#include "framework/app.hpp"
#include "framework/main_thread.hpp"

#include <glib.h>

#include <future>

namespace framework::dialog {

namespace {

GtkWindow *parent_window(App &app, std::string_view label)
{
    // An unknown label falls back to the main window; if that is not there either, the dialog has
    // no parent.
    Window *window = app.window(label);
    if (!window)
        window = app.window("main");
    return window ? static_cast<GtkWindow *>(window->native_window()) : nullptr;
}

Kind kind_of(const Json &value)
{
    if (value == "warning")
        return Kind::Warning;
    if (value == "error")
        return Kind::Error;
    return Kind::Info;
}

std::string text_or(const Json &args, const char *key, std::string fallback)
{
    // A value of another type counts as missing, so {"title":5} gives the fallback.
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return fallback;
    return found->get<std::string>();
}

std::vector<FileFilter> filters_of(const Json &value)
{
    std::vector<FileFilter> filters;
    if (!value.is_array())
        return filters;
    // Items that are not objects are skipped, as are extensions that are not strings, so a filter
    // can end up with a name and no extensions.
    for (const auto &item : value) {
        if (!item.is_object())
            continue;
        FileFilter filter{text_or(item, "name", ""), {}};
        for (const auto &extension : item.value("extensions", Json::array()))
            if (extension.is_string())
                filter.extensions.push_back(extension.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

Json picked_to_json(const detail::Picked &picked, bool multiple)
{
    // With multiple set, even one path becomes a list, ["/a"] rather than "/a". A cancelled
    // chooser gives null either way.
    if (!picked || picked->empty())
        return nullptr;
    if (multiple)
        return Json(*picked);
    return Json(picked->front());
}

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        const Json &args = invocation.args;
        GtkWindow *parent = parent_window(app, invocation.window);

        if (command == "message" || command == "ask" || command == "confirm") {
            auto message = args.find("message");
            if (message == args.end() || !message->is_string()) {
                responder.reject(invalid_args_text("message", invocation.command, "expected a string"));
                return true;
            }
            MessageOptions options;
            options.message = message->get<std::string>();
            options.title = text_or(args, "title", "");
            options.kind = kind_of(args.value("kind", Json{}));
            bool question = command != "message";
            options.ok_label = text_or(args, "okLabel", command == "ask" ? "Yes" : "OK");
            // A plain message gets an empty cancel label, which auto_answer reads as a box with
            // one button. "ask" defaults to Yes and No, "confirm" to OK and Cancel.
            options.cancel_label = question ? text_or(args, "cancelLabel", command == "ask" ? "No" : "Cancel") : "";
            // The callback holds its own copy of the responder, so it does not depend on the
            // reference once handle has returned.
            detail::show_message(parent, options, [responder, question](bool ok) {
                responder.resolve(question ? Json(ok) : Json(nullptr));
            });
            return true;
        }

        if (command == "open" || command == "save") {
            FileDialogOptions options;
            options.title = text_or(args, "title", "");
            options.save = command == "save";
            // A save dialog ignores directory and multiple, so its outcome is a single path or
            // null.
            options.directory = !options.save && args.value("directory", false);
            options.multiple = !options.save && args.value("multiple", false);
            options.default_path = text_or(args, "defaultPath", "");
            options.filters = filters_of(args.value("filters", Json{}));
            bool multiple = options.multiple;
            detail::show_file_chooser(parent, options, [responder, multiple](detail::Picked picked) {
                responder.resolve(picked_to_json(picked, multiple));
            });
            return true;
        }
        return false;
    }
};

}  // namespace

bool blocking_message(App &app, const MessageOptions &options)
{
    // Comes before the thread test, so automatic answers work on the main thread too.
    if (auto answer = detail::auto_answer(options))
        return *answer;
    if (main_thread::is_current()) {
        // Waiting here would stop the very loop that shows the dialog.
        g_warning("blocking_message called on the main thread; answered with cancel");
        return false;
    }

    // Shared by the posted task and the box's callback, since a promise itself cannot be copied.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    main_thread::post([&app, options, promise] {
        detail::show_message_box(parent_window(app, "main"), options,
                                 [promise](bool ok) { promise->set_value(ok); });
    });
    // Once all copies of the promise are gone without a value, get throws a broken-promise error
    // instead of waiting for ever.
    try {
        return future.get();
    } catch (const std::future_error &) {
        return false;  // the loop ended before the dialog could be shown
    }
}

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace framework::dialog
