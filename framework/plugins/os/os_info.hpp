#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace framework::os::detail {

struct OsInfo {
    std::string type;           // "linux"
    std::string platform;       // "linux"
    std::string arch;           // "x86_64", "aarch64", …
    std::string version;        // the distribution's version, else the kernel release
    std::string family;         // "unix"
    std::string exe_extension;  // ""
    std::optional<std::string> locale;  // BCP 47, such as "de-DE"
    std::string hostname;
};

OsInfo probe();
Json to_json(const OsInfo &info);

// "de_DE.UTF-8" -> "de-DE"; "C" and "POSIX" name no language.
std::optional<std::string> locale_tag(std::string_view posix_locale);
// VERSION_ID of an os-release text, unquoted.
std::optional<std::string> os_release_version(std::string_view text);

}  // namespace framework::os::detail
