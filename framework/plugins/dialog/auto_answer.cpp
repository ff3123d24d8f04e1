/*
 * Decides whether a dialog is answered without being shown. auto_answer and auto_pick share one
 * locked state: a function set through the setters comes first, then values from the environment,
 * and otherwise an empty result means that the dialog is to be shown. The environment is read
 * once, at the first request of either kind. Queued answers are used up one per message, whereas
 * the environment's pick stays the same for every chooser.
 */
#include "auto_answer.hpp"

#include <glib.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

namespace framework::dialog::detail {

namespace {

struct Hooks {
    std::mutex mutex;
    std::function<bool(const MessageOptions &)> answer;
    std::function<Picked(const FileDialogOptions &)> pick;
    bool environment_read{false};
    bool answers_from_environment{false};
    std::deque<bool> queued_answers;
    // Two levels: empty means that no pick was given, while a present value holding nothing means
    // that the chooser is cancelled.
    std::optional<Picked> environment_pick;
};

Hooks &hooks()
{
    // Created at first use, which C++ makes thread-safe; the contents still need the mutex.
    static Hooks instance;
    return instance;
}

// The switches answer dialogs for a test driver; in an ordinary run a stray variable in the
// environment must not confirm a question or pick a folder for the person.
bool under_automation()
{
    const char *value = std::getenv("VELMOR_WEBDRIVER");
    return value != nullptr && std::string_view{value} == "1";
}

// Expects the caller to hold the mutex. The flag is set before the automation test, so variables
// changed after the first call have no effect.
void read_environment(Hooks &state)
{
    if (state.environment_read)
        return;
    state.environment_read = true;
    if (!under_automation())
        return;
    if (const char *answers = std::getenv("VELMOR_DIALOG_ANSWERS")) {
        state.answers_from_environment = true;
        for (bool answer : parse_answers(answers))
            state.queued_answers.push_back(answer);
    }
    if (const char *pick = std::getenv("VELMOR_DIALOG_PICK"))
        state.environment_pick = parse_pick(pick);
}

}  // namespace

std::vector<bool> parse_answers(std::string_view text)
{
    std::vector<bool> answers;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto word = text.substr(0, comma);
        while (!word.empty() && word.front() == ' ')
            word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ')
            word.remove_suffix(1);
        // Empty words are skipped, and unknown ones, "OK" in capitals included, count as cancel: "
        // ok ,,no" gives true, false.
        if (!word.empty())
            answers.push_back(word == "ok" || word == "yes" || word == "true");
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return answers;
}

Picked parse_pick(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto colon = text.find(':');
        if (auto path = text.substr(0, colon); !path.empty())
            paths.emplace_back(path);
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    // A lone ":" has no path in it and so cancels, as an empty text does; ":/a::/b" gives "/a" and
    // "/b".
    if (paths.empty())
        return std::nullopt;
    return paths;
}

std::optional<bool> auto_answer(const MessageOptions &options)
{
    auto &state = hooks();
    std::function<bool(const MessageOptions &)> answer;
    {
        std::lock_guard lock(state.mutex);
        read_environment(state);
        answer = state.answer;
        if (!answer && state.answers_from_environment) {
            if (state.queued_answers.empty()) {
                g_message("dialog answered with cancel: no answer left in VELMOR_DIALOG_ANSWERS");
                // A box without a cancel label has one button and is answered true; a question
                // gets false. A queued cancel is treated the same way below.
                return options.cancel_label.empty();
            }
            bool next = state.queued_answers.front();
            state.queued_answers.pop_front();
            return next || options.cancel_label.empty();
        }
    }
    // Called after the lock is released, so the function can set a new hook or raise another
    // dialog without a deadlock.
    if (answer)
        return answer(options);
    return std::nullopt;
}

std::optional<Picked> auto_pick(const FileDialogOptions &options)
{
    auto &state = hooks();
    std::function<Picked(const FileDialogOptions &)> pick;
    {
        std::lock_guard lock(state.mutex);
        read_environment(state);
        pick = state.pick;
        // The result is present even when it holds a cancelled pick, so the chooser is not shown.
        if (!pick && state.environment_pick)
            return *state.environment_pick;
    }
    if (pick)
        return pick(options);
    return std::nullopt;
}

}  // namespace framework::dialog::detail

namespace framework::dialog {

void set_auto_answer(std::function<bool(const MessageOptions &)> answer)
{
    auto &state = detail::hooks();
    std::lock_guard lock(state.mutex);
    // An empty function removes the hook, and the environment's answers apply again.
    state.answer = std::move(answer);
}

void set_auto_pick(std::function<std::optional<std::vector<std::string>>(const FileDialogOptions &)> pick)
{
    auto &state = detail::hooks();
    std::lock_guard lock(state.mutex);
    state.pick = std::move(pick);
}

}  // namespace framework::dialog
