/*
 * Judges addresses by their text and hands them to the desktop through GIO. The two checks are
 * independent, and launch_default applies neither, so they have to run before it. Its outcome
 * arrives later through the callback, exactly once.
 */
#include "open_target.hpp"

#include "messages.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace framework::shell::open_target {

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

bool is_forbidden(std::string_view target)
{
    std::string text{target};
    GError *error = nullptr;
    GUri *uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return true;  // not an address at all: a path, or something we cannot judge
    }
    std::string scheme = g_uri_get_scheme(uri);
    std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);

    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return scheme == "file" || ends_with_ignoring_case(path, ".desktop");
}

bool matches_default_pattern(std::string_view target)
{
    // Case-sensitive, and the closing ".+" needs one character beyond "\w+": "tel:12" matches,
    // "tel:1" does not.
    static const std::regex pattern{R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"};
    return std::regex_search(target.begin(), target.end(), pattern);
}

void launch_default(const std::string &uri, std::function<void(Result<void>)> done)
{
    // The launch outlives this call, so the callback lives on the heap; the completion handler
    // takes ownership and frees it on success and failure alike.
    auto *callback = new std::function<void(Result<void>)>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject *, GAsyncResult *result, gpointer data) {
            std::unique_ptr<std::function<void(Result<void>)>> done{static_cast<std::function<void(Result<void>)> *>(data)};
            GError *error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*done)(Result<void>{});
                return;
            }
            // The detailed reason goes only to the log; the caller gets the fixed text.
            std::string detail = error ? error->message : "";
            g_clear_error(&error);
            g_message("opening an address failed: %s", detail.c_str());
            (*done)(Error{ErrorCode::Unavailable, std::string{messages::open_failed}});
        },
        callback);
}

}  // namespace framework::shell::open_target
