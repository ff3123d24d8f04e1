#pragma once

#include <functional>

#include "auto_answer.hpp"

typedef struct _GtkWindow GtkWindow;

// The GTK message boxes and file choosers. Main thread only; they never block: the answer
// comes through `done` once the person has chosen (or at once, from a test hook).
namespace framework::dialog::detail {

void show_message(GtkWindow *parent, const MessageOptions &options, std::function<void(bool)> done);
// The same without asking the test hooks first.
void show_message_box(GtkWindow *parent, const MessageOptions &options, std::function<void(bool)> done);
void show_file_chooser(GtkWindow *parent, const FileDialogOptions &options, std::function<void(Picked)> done);

}  // namespace framework::dialog::detail
