#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/dialog.hpp"

// The test hooks that answer dialogs without showing them. Thread-safe.
namespace framework::dialog::detail {

// The answer for a message box, or nothing when it should be shown to the person.
std::optional<bool> auto_answer(const MessageOptions &options);

using Picked = std::optional<std::vector<std::string>>;  // nothing: cancelled
// The outcome for a file or folder chooser, or nothing when it should be shown.
std::optional<Picked> auto_pick(const FileDialogOptions &options);

// "ok,cancel,yes" -> answers in order; "ok", "yes" and "true" count as the OK button.
std::vector<bool> parse_answers(std::string_view text);
// "/a:/b" -> both paths; "" -> cancelled.
Picked parse_pick(std::string_view text);

}  // namespace framework::dialog::detail
