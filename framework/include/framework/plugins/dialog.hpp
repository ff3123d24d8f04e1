#pragma once

#include <memory>
#include <string>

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
// Also set by the environment variable VELMOR_DIALOG_ANSWERS ("ok,cancel,..." consumed in order).
void set_auto_answer(std::function<bool(const MessageOptions &)> answer);

std::unique_ptr<Plugin> make_plugin();

}  // namespace framework::dialog
