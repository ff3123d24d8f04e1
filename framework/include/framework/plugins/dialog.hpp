#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace framework::dialog {

enum class Kind { Info, Warning, Error };

struct MessageOptions {
    std::string title;
    std::string message;
    Kind kind{Kind::Info};
    std::string ok_label{"OK"};
    std::string cancel_label;  // empty: a one-button message box
};

// Shows a modal message box and waits for the answer: true for the OK button.
// Call from a worker thread only (it blocks until the person answers); never from the main thread.
bool blocking_message(App &app, const MessageOptions &options);

// Test hook: when set, dialogs are answered by this function instead of being shown.
// Also set by the environment variable VELMOR_DIALOG_ANSWERS ("ok,cancel,..." consumed in order),
// honoured only under automation (VELMOR_WEBDRIVER=1).
void set_auto_answer(std::function<bool(const MessageOptions &)> answer);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
    std::string title;
    bool directory{false};  // pick folders instead of files
    bool multiple{false};
    bool save{false};       // a save dialog (one file, may not exist yet)
    std::string default_path;
    std::vector<FileFilter> filters;
};

// Test hook for file and folder choosers: the chosen paths, or nothing for a cancelled dialog.
// Also set by the environment variable VELMOR_DIALOG_PICK (paths separated by ":"; empty cancels),
// honoured only under automation (VELMOR_WEBDRIVER=1).
void set_auto_pick(std::function<std::optional<std::vector<std::string>>(const FileDialogOptions &)> pick);

std::unique_ptr<Plugin> make_plugin();

}  // namespace framework::dialog
