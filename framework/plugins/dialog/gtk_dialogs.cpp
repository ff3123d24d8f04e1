/*
 * Shows GTK message boxes and file choosers and passes the person's choice to a callback.
 * show_message and show_file_chooser ask a test hook first, and if it answers they run the
 * callback before they return and open no window. Otherwise the callback is moved into a
 * heap-allocated Answer that belongs to the dialog's "response" connection. The response handler
 * gives the choice through it, and if the connection goes away first, the Answer gives its
 * fallback, so the callback runs once either way.
 */
#include "gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>

namespace framework::dialog::detail {

namespace {

// A value that matches no case also ends up as an info box.
GtkMessageType message_type(Kind kind)
{
    switch (kind) {
    case Kind::Warning:
        return GTK_MESSAGE_WARNING;
    case Kind::Error:
        return GTK_MESSAGE_ERROR;
    case Kind::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

// The answer callback of one dialog. A dialog that goes away unanswered (its parent closed)
// still answers, with `fallback`, so no caller waits forever.
template <typename T>
struct Answer {
    // Empty once the answer has been given, which is how the destructor knows that nothing is left
    // to do.
    std::function<void(T)> done;
    T fallback;

    ~Answer()
    {
        if (done)
            done(std::move(fallback));
    }
    void give(T value)
    {
        // The callback is taken out and the member cleared before the call, so a second give, or a
        // destructor that runs during the callback, cannot answer twice. A moved-from
        // std::function is not guaranteed to be empty, hence the explicit nullptr.
        auto callback = std::move(done);
        done = nullptr;
        if (callback)
            callback(std::move(value));
    }
};

// Hands the Answer to the signal connection, which deletes it when the handler is disconnected or
// the instance goes away. The handler receives it as its data pointer and must cast it to an
// Answer of the same T.
template <typename T>
void connect_response(gpointer instance, GCallback handler, std::function<void(T)> done, T fallback)
{
    auto *answer = new Answer<T>{std::move(done), std::move(fallback)};
    g_signal_connect_data(instance, "response", handler, answer,
                          [](gpointer data, GClosure *) { delete static_cast<Answer<T> *>(data); },
                          GConnectFlags(0));
}

// Spells out both cases of each letter because the pattern match is case-sensitive: "md" becomes
// "*.[mM][dD]" and "7z" becomes "*.7[zZ]".
std::string case_insensitive_glob(const std::string &extension)
{
    std::string pattern = "*.";
    // unsigned char matters: passing a negative char to isalpha is undefined, and UTF-8 bytes
    // above 127 can be negative.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser *chooser, const std::vector<FileFilter> &filters)
{
    for (const auto &filter : filters) {
        GtkFileFilter *gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // "*" is passed on as it is, since the glob would turn it into "*.*" and hide names
        // without a dot.
        for (const auto &extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : case_insensitive_glob(extension).c_str());
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// Puts the chooser where the page asked; false when it asked for no place, or for one that is gone.
bool place_at_default_path(GtkFileChooser *chooser, const FileDialogOptions &options)
{
    if (options.default_path.empty())
        return false;
    std::filesystem::path path{options.default_path};
    std::error_code error;
    // An existing folder is opened itself, also for a save dialog, which then gets no suggested
    // name.
    if (std::filesystem::is_directory(path, error))
        return gtk_file_chooser_set_current_folder(chooser, path.c_str());
    bool parent_exists = path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error);
    // For "/tmp/out.svg" the chooser opens /tmp and suggests "out.svg". If the parent is gone the
    // name is still suggested, and the false result makes the caller fall back to the home folder.
    if (options.save) {
        bool placed = parent_exists && gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        return placed;
    }
    if (std::filesystem::exists(path, error))
        return gtk_file_chooser_set_filename(chooser, path.c_str());
    // The file does not exist, but its folder may still be a useful place to start.
    return parent_exists && gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
}

// Without a place of its own the chooser starts in the home folder, not on GTK's list of recent files.
void apply_default_path(GtkFileChooser *chooser, const FileDialogOptions &options)
{
    if (!place_at_default_path(chooser, options))
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

Picked chosen_paths(GtkFileChooser *chooser)
{
    std::vector<std::string> paths;
    GSList *files = gtk_file_chooser_get_files(chooser);
    for (GSList *item = files; item; item = item->next) {
        // A file without a local path, such as one on a remote location, gives null here and is
        // skipped.
        if (gchar *path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free_full(files, g_object_unref);
    // Accepting without a usable path reads the same as cancelling.
    if (paths.empty())
        return std::nullopt;
    return paths;
}

}  // namespace

void show_message(GtkWindow *parent, const MessageOptions &options, std::function<void(bool)> done)
{
    // This tests whether a hook answered at all; a hook that says no still takes this branch and
    // passes on false.
    if (auto answer = auto_answer(options)) {
        done(*answer);
        return;
    }
    show_message_box(parent, options, std::move(done));
}

void show_message_box(GtkWindow *parent, const MessageOptions &options, std::function<void(bool)> done)
{
    // The message goes in as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget *dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(options.kind), GTK_BUTTONS_NONE, "%s",
                                               options.message.c_str());
    if (!options.title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (!options.cancel_label.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "OK" : options.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    connect_response<bool>(dialog, G_CALLBACK(+[](GtkDialog *self, gint response, gpointer data) {
                               // The answer must be given before the widget is destroyed, because
                               // destroying it drops the connection and with it the Answer. Any
                               // response other than OK, including closing the window, is a no.
                               static_cast<Answer<bool> *>(data)->give(response == GTK_RESPONSE_OK);
                               gtk_widget_destroy(GTK_WIDGET(self));
                           }),
                           std::move(done), false);
    gtk_widget_show_all(dialog);
}

void show_file_chooser(GtkWindow *parent, const FileDialogOptions &options, std::function<void(Picked)> done)
{
    if (auto picked = auto_pick(options)) {
        done(std::move(*picked));
        return;
    }

    // save wins over directory when both are set.
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative *native = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                               parent, action, nullptr, nullptr);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
    // GTK does not allow several files in save mode, so the option is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, options.save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, options);

    connect_response<Picked>(native, G_CALLBACK(+[](GtkNativeDialog *self, gint response, gpointer data) {
                                 // The paths are read while the chooser is still alive; the unref
                                 // below gives up the reference that was held since its creation.
                                 Picked picked = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(self))
                                                                                 : std::nullopt;
                                 static_cast<Answer<Picked> *>(data)->give(std::move(picked));
                                 g_object_unref(self);
                             }),
                             std::move(done), Picked{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace framework::dialog::detail
