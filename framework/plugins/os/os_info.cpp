/*
 * Gathers facts about the system into an OsInfo and renders them as JSON for the page. probe()
 * combines compile-time, kernel, os-release and GLib sources; one that fails leads to a fallback
 * or an empty field, not to an error. The two parsers work on plain text, independent of the
 * machine.
 */
#include "os_info.hpp"

#include <glib.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace framework::os::detail {

namespace {

// Names the build's target, not the machine: a 32-bit x86 build on a 64-bit kernel says "x86".
std::string_view compiled_arch()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "powerpc64";
#else
    return "unknown";
#endif
}

// A file that cannot be opened reads as empty text, which probe() takes as its cue to try the next
// path.
std::string read_file(const char *path)
{
    std::ifstream input(path);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<std::string> locale_tag(std::string_view posix_locale)
{
    // The suffix goes first, so "C.UTF-8" becomes "C" and is rejected below. Without a suffix,
    // `end` is npos and the whole name stays.
    auto end = posix_locale.find_first_of(".@");
    auto name = std::string{posix_locale.substr(0, end)};
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    for (auto &c : name)
        if (c == '_')
            c = '-';
    return name;
}

std::optional<std::string> os_release_version(std::string_view text)
{
    constexpr std::string_view key = "VERSION_ID=";
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.substr(0, key.size()) == key) {
            auto value = line.substr(key.size());
            // The length check keeps a lone quote from matching itself as both ends. For "12" in
            // quotes, four characters, substr(1, 2) leaves 12.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (!value.empty())
                return std::string{value};
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

OsInfo probe()
{
    OsInfo info;
    info.type = "linux";
    info.platform = "linux";
    info.arch = std::string{compiled_arch()};
    info.family = "unix";

    utsname names{};
    std::string kernel = ::uname(&names) == 0 ? names.release : "";
    auto release = read_file("/etc/os-release");
    if (release.empty())
        release = read_file("/usr/lib/os-release");
    // A distribution without VERSION_ID reports the kernel release.
    info.version = os_release_version(release).value_or(kernel);

    const gchar *const *languages = g_get_language_names();
    if (languages && languages[0])
        info.locale = locale_tag(languages[0]);

    // The last byte stays zero, so even a truncated name is terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        info.hostname = host;
    return info;
}

Json to_json(const OsInfo &info)
{
    // The host name is left out; an unknown locale becomes null.
    return Json{{"type", info.type},
                {"platform", info.platform},
                {"arch", info.arch},
                {"version", info.version},
                {"family", info.family},
                {"exeExtension", info.exe_extension},
                {"locale", info.locale ? Json(*info.locale) : Json(nullptr)}};
}

}  // namespace framework::os::detail
