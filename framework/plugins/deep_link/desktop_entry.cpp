/*
 * Registers the running program as the user's handler for its link schemes. install_desktop_entry
 * takes the schemes from the configuration, builds the entry's text and compares it with the file
 * on disk; only when they differ does it write the file and run the desktop helpers. Having no
 * scheme, no program path or a failed write is returned as an error, while a failing helper is at
 * most logged.
 */
#include "framework/plugins/deep_link.hpp"

#include "deep_link_plugin.hpp"

#include "framework/plugins/shell.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace framework::deep_link {

namespace {

// Applies to each helper run: one scheme means two runs, so up to about 40 seconds in all.
constexpr auto helper_timeout = std::chrono::seconds(20);

std::filesystem::path applications_folder()
{
    const char *data_home = std::getenv("XDG_DATA_HOME");
    // The XDG base directory rules ignore a relative path, so one falls through to the home
    // folder.
    if (data_home && data_home[0] == '/')
        return std::filesystem::path(data_home) / "applications";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : g_get_home_dir()) / ".local" / "share" / "applications";
}

}  // namespace

// The quoting rule of the desktop entry format, then its string escape (a backslash doubles
// once more), and "%" as "%%".
std::string detail::exec_argument(const std::string &path)
{
    std::string quoted = "\"";
    for (char c : path) {
        // Two backslashes reach the file: undoing the string escape leaves one, which then quotes
        // the character. For a backslash, the three added below and the character itself make
        // four.
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

std::string single_line(std::string text)
{
    // A line break in a name would end its key and begin another line of the entry; "A\nB" becomes
    // "A B".
    for (auto &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string entry_text(const AppConfig &config, const std::string &executable, const std::vector<std::string> &schemes)
{
    std::ostringstream text;
    // The %u stands outside the quotes of the program path, since field codes do not belong inside
    // a quoted argument.
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << single_line(config.product_name.empty() ? config.identifier : config.product_name) << "\n"
         << "Exec=" << detail::exec_argument(executable) << " %u\n"
         << "Terminal=false\n"
         // The entry exists to route the app's links to it; menus list the app through its package.
         << "NoDisplay=true\n"
         << "MimeType=";
    for (const auto &scheme : schemes)
        text << "x-scheme-handler/" << single_line(scheme) << ";";
    text << "\n";
    return text.str();
}

void run_helper(shell::CommandSpec spec)
{
    auto done = shell::run(spec, helper_timeout);
    if (!done && done.error().code == ErrorCode::NotFound)
        return;  // the helper is optional
    if (!done || done->code != 0)
        g_message("%s did not succeed while registering the link handler", spec.program.c_str());
}

}  // namespace

Result<std::filesystem::path> install_desktop_entry(const AppConfig &config)
{
    auto schemes = schemes_of(config);
    if (schemes.empty())
        return Error{ErrorCode::InvalidArgument, "The application claims no link scheme"};
    std::error_code error;
    auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return Error{ErrorCode::Io, "Could not find the application's program file"};

    std::string file_name = (config.identifier.empty() ? std::string{"velmor"} : config.identifier) + ".desktop";
    auto folder = applications_folder();
    auto entry = folder / file_name;
    auto text = entry_text(config, executable.string(), schemes);

    std::ifstream existing(entry, std::ios::binary);
    std::string current{std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>()};
    // The stream tests false only if the file could not be opened, as the iterators leave its
    // state alone. Returning here also skips the helpers.
    if (existing && current == text)
        return entry;

    std::filesystem::create_directories(folder, error);
    GError *failure = nullptr;
    // The new text goes to a temporary file that is then renamed, so a reader finds either the old
    // entry or the new one, whole.
    if (!g_file_set_contents_full(entry.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0666, &failure)) {
        g_error_free(failure);
        return Error{ErrorCode::Io, "Could not write the link handler entry"};
    }

    // Has to follow the write, because the database is built from the MimeType lines of the
    // entries in the folder.
    run_helper({"update-desktop-database", {folder.string()}, {}, std::nullopt, false});
    for (const auto &scheme : schemes)
        run_helper({"xdg-mime", {"default", file_name, "x-scheme-handler/" + scheme}, {}, std::nullopt, false});
    return entry;
}

}  // namespace framework::deep_link
