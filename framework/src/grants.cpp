/*
 * Decides whether a caller may run a command, and which URL and path scopes apply to it.
 * check_access() comes first: it weighs denied entries before allowed ones and collects the scopes
 * of the matching allowed entries. The result is then given to url_in_scopes() or
 * path_in_scopes(), which test a concrete value against it. Paths and caller labels use
 * glob_match(), where "*" stops at a slash; URLs are split into parts and matched with
 * wildcard_match(), where it does not.
 */
#include "framework/grants.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace framework {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

bool any_match(const std::vector<std::string> &patterns, std::string_view text)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &pattern) { return glob_match(pattern, text); });
}

// Local and remote never mix: a local entry ignores the URL, and a remote entry refuses a local
// caller even if its URL would fit the pattern.
bool origin_matches(const GrantEntry &entry, const CallOrigin &origin)
{
    if (entry.origin == OriginKind::Local)
        return origin.local;
    return !origin.local && glob_match(entry.remote_url_pattern, origin.url);
}

// A match on either the window or the web view label is enough, but the origin must match too. An
// entry with both lists empty matches nobody.
bool caller_matches(const GrantEntry &entry, const CallOrigin &origin)
{
    return origin_matches(entry, origin) &&
           (any_match(entry.windows, origin.window) || any_match(entry.webviews, origin.webview));
}

// Only for text that starts with the prefix: "plugin:path|join" gives "path". Without a "|" the
// whole remainder is the name.
std::string_view plugin_of(std::string_view command)
{
    auto name = command.substr(plugin_prefix.size());
    return name.substr(0, name.find('|'));
}

Error refused(std::string_view command)
{
    return Error{ErrorCode::Denied, "Command " + std::string{command} + " not allowed by ACL"};
}

// Inside one part of a URL (host, port or path) "*" and "**" match any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    // `star` is the pattern position after the latest run of stars and `resume` the text position
    // where that run's match ends. On a mismatch the run takes one more character and matching
    // restarts from there. With "a*c" on "abcc" it first takes "b", then "bc", and so reaches the
    // end.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            star = p;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

struct UrlParts {
    std::string scheme;
    std::string_view host;
    std::optional<std::string_view> port;
    std::optional<std::string_view> rest;  // path, query and fragment
};

std::string lower(std::string_view text)
{
    std::string out{text};
    // The unsigned char matters: tolower() is undefined for negative values, which a plain char
    // may hold for bytes outside ASCII.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::optional<UrlParts> split_url(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(url.substr(0, colon));
    auto after = url.substr(colon + 1);
    if (!after.starts_with("//")) {
        parts.rest = after;  // "mailto:someone", "tel:123"
        return parts;
    }
    after.remove_prefix(2);
    auto authority = after.substr(0, after.find_first_of("/?#"));
    if (authority.size() < after.size())
        parts.rest = after.substr(authority.size());
    auto port_colon = authority.rfind(':');
    // A "]" after the last colon means the colon belongs to an IPv6 address: "[::1]" has no port,
    // while "[::1]:80" has port "80".
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
        parts.port = authority.substr(port_colon + 1);
        authority = authority.substr(0, port_colon);
    }
    parts.host = authority;
    return parts;
}

// A URL pattern such as "https://**" or "http://*:*/*": the scheme must be equal and the host,
// port and path match their parts of the pattern. A pattern without a port matches only
// addresses without one, unless its host is "**", which stands for any host and port; a
// pattern without a path matches any path.
bool url_matches(std::string_view pattern, std::string_view url)
{
    auto want = split_url(pattern);
    auto have = split_url(url);
    if (!want || !have || want->scheme != have->scheme)
        return false;
    if (!wildcard_match(want->host, lower(have->host)))
        return false;
    bool any_authority = want->host.find("**") != std::string_view::npos && !want->port;
    if (!any_authority && want->port.has_value() != have->port.has_value())
        return false;
    if (want->port && (!have->port || !wildcard_match(*want->port, *have->port)))
        return false;
    if (!want->rest)
        return true;
    return wildcard_match(*want->rest, have->rest.value_or(""));
}

// Command scopes and the global scope are judged together: a deny in any of them beats an allow in
// any other, and without a matching allow the answer is false. Listed values that are not objects,
// or lack a string under `field`, are skipped.
template <typename Match>
bool in_scopes(const ResolvedScopes &scopes, std::string_view field, Match match)
{
    std::vector<const Scope *> all;
    for (const auto &scope : scopes.command)
        all.push_back(&scope);
    if (scopes.global)
        all.push_back(&*scopes.global);

    auto listed = [&](const std::vector<Json> &values) {
        return std::any_of(values.begin(), values.end(), [&](const Json &value) {
            return value.is_object() && value.contains(field) && value[field].is_string() &&
                   match(value[field].template get<std::string>());
        });
    };
    bool denied = std::any_of(all.begin(), all.end(), [&](const Scope *scope) { return listed(scope->deny); });
    bool allowed = std::any_of(all.begin(), all.end(), [&](const Scope *scope) { return listed(scope->allow); });
    return allowed && !denied;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.starts_with("**")) {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_match(pattern.substr(2), text.substr(skip)))
                return true;
        }
        return false;
    }
    if (pattern.front() == '*') {
        // The upper bound includes the empty remainder, so a star may take nothing or everything.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_match(pattern.substr(1), text.substr(skip)))
                return true;
            if (skip < text.size() && text[skip] == '/')
                return false;  // one "*" stays inside its path segment
        }
        return false;
    }
    if (text.empty())
        return false;
    bool same = pattern.front() == text.front() || (pattern.front() == '?' && text.front() != '/');
    return same && glob_match(pattern.substr(1), text.substr(1));
}

Result<ResolvedScopes> check_access(const GrantSet &grants, std::string_view command, const CallOrigin &origin)
{
    bool plugin_command = command.starts_with(plugin_prefix);
    // The app's own commands pass without a look at the entries unless checking is switched on for
    // them; plugin commands are always checked.
    if (!plugin_command && !grants.app_commands_checked)
        return ResolvedScopes{};

    auto key = std::string{command};
    if (auto denied = grants.denied.find(key); denied != grants.denied.end()) {
        // A deny entry counts only if it matches this caller, and then no allowed entry can
        // outweigh it.
        bool applies = std::any_of(denied->second.begin(), denied->second.end(),
                                   [&](const GrantEntry &entry) { return caller_matches(entry, origin); });
        if (applies)
            return refused(command);
    }

    auto allowed = grants.allowed.find(key);
    if (allowed == grants.allowed.end())
        return refused(command);

    ResolvedScopes scopes;
    scopes.checked = true;
    bool kept = false;
    std::set<std::uint64_t> scope_ids;  // two entries naming one scope add it once
    for (const auto &entry : allowed->second) {
        if (!caller_matches(entry, origin))
            continue;
        // Set before the scope is looked at, so an entry without a scope, or with one already
        // added, still allows the command.
        kept = true;
        if (!entry.scope_id || !scope_ids.insert(*entry.scope_id).second)
            continue;
        if (auto scope = grants.command_scopes.find(*entry.scope_id); scope != grants.command_scopes.end())
            scopes.command.push_back(scope->second);
    }
    if (!kept)
        return refused(command);

    if (plugin_command) {
        // The global scope is stored per plugin, so "plugin:path|join" looks under "path".
        // Commands of the app itself get none.
        auto global = grants.global_scopes.find(std::string{plugin_of(command)});
        if (global != grants.global_scopes.end())
            scopes.global = global->second;
    }
    return scopes;
}

bool url_in_scopes(const ResolvedScopes &scopes, std::string_view url)
{
    return in_scopes(scopes, "url", [&](const std::string &pattern) { return url_matches(pattern, url); });
}

bool path_in_scopes(const ResolvedScopes &scopes, std::string_view path)
{
    return in_scopes(scopes, "path", [&](const std::string &pattern) { return glob_match(pattern, path); });
}

}  // namespace framework
