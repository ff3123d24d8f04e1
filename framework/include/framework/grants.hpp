#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace framework {

// Allow and deny lists of small JSON values such as {"path": "**"} or {"url": "https://**"}.
struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

enum class OriginKind { Local, Remote };

struct GrantEntry {
    OriginKind origin{OriginKind::Local};
    std::string remote_url_pattern;      // only for OriginKind::Remote
    std::vector<std::string> windows;    // glob patterns on the calling window's label
    std::vector<std::string> webviews;   // glob patterns on the calling web view's label
    std::optional<std::uint64_t> scope_id;
};

struct GrantSet {
    bool app_commands_checked{false};
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // by plugin name
};

// Where a page call came from.
struct CallOrigin {
    bool local{true};      // page served from the app's own asset store
    std::string url;       // page address, for remote patterns
    std::string window;    // window label
    std::string webview;   // web-view label
};

// The scopes a granted plugin command runs with.
struct ResolvedScopes {
    std::vector<Scope> command;   // one per kept entry that names a scope
    std::optional<Scope> global;  // the plugin's global scope
    bool checked{false};          // false for app commands, which are never checked
};

// The access check for a page call named `command`. A refusal carries
// "Command {command} not allowed by ACL".
Result<ResolvedScopes> check_access(const GrantSet &grants, std::string_view command, const CallOrigin &origin);

// Glob match: "*" matches within one path segment, "**" across segments, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// True when `url` matches one of the {"url": pattern} values of the allow lists and none of the deny lists.
bool url_in_scopes(const ResolvedScopes &scopes, std::string_view url);
// True when `path` matches one of the {"path": pattern} values of the allow lists and none of the deny lists.
bool path_in_scopes(const ResolvedScopes &scopes, std::string_view path);

}  // namespace framework
