/*
 * Answers the page's questions about known folders and does path arithmetic on text, with paths
 * returned as JSON strings. PathPlugin picks a helper by command name, and the helper reads its
 * own arguments and returns a Result, so an argument error and a value both go out through
 * responder.answer(). Folder names are resolved from the app's Paths, from XDG variables or from
 * fixed names under the home folder.
 */
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/args.hpp"
#include "core/core_plugins.hpp"
#include "framework/app.hpp"

namespace framework::core {
namespace {
namespace fs = std::filesystem;

// An unset, empty or relative value counts as missing. With XDG_DATA_HOME set to "data" the caller
// still gets its fallback, such as ~/.local/share.
fs::path xdg_home(const char *variable, const fs::path &fallback)
{
    const char *value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute())
        return value;
    return fallback;
}

// Returns nullopt for a name it does not know, which resolve_directory() turns into an
// InvalidArgument error.
std::optional<fs::path> base_directory(const Paths &paths, std::string_view name)
{
    const auto &home = paths.home_dir;
    if (name == "home")
        return home;
    if (name == "appData" || name == "appLocalData")
        return paths.data_dir;
    if (name == "appConfig")
        return paths.config_dir;
    if (name == "appCache")
        return paths.cache_dir;
    if (name == "appLog")
        return paths.data_dir / "logs";
    if (name == "resource")
        return paths.resource_dir;
    if (name == "executable")
        return paths.executable_dir;
    if (name == "data" || name == "localData")
        return xdg_home("XDG_DATA_HOME", home / ".local" / "share");
    if (name == "config")
        return xdg_home("XDG_CONFIG_HOME", home / ".config");
    if (name == "cache")
        return xdg_home("XDG_CACHE_HOME", home / ".cache");
    if (name == "temp")
        return fs::temp_directory_path();
    // These are fixed English folder names joined to home, with no check that they exist:
    // "download" gives home / "Downloads". The views in the map point at string literals, so they
    // stay valid for the life of the static table.
    static const std::map<std::string_view, std::string_view> user_folders = {
        {"desktop", "Desktop"}, {"document", "Documents"}, {"download", "Downloads"},
        {"picture", "Pictures"}, {"audio", "Music"},      {"video", "Videos"},
        {"public", "Public"},    {"template", "Templates"}};
    if (auto folder = user_folders.find(name); folder != user_folders.end())
        return home / folder->second;
    return std::nullopt;
}

Result<Json> resolve_directory(const App &app, const Invocation &call, std::string_view command)
{
    auto name = required_arg<std::string>(call, "directory", command);
    if (!name)
        return std::move(name).error();
    auto base = base_directory(app.paths(), *name);
    if (!base)
        return Error{ErrorCode::InvalidArgument, "unknown directory: " + *name};
    auto path = optional_arg<std::string>(call, "path", command);
    if (!path)
        return std::move(path).error();
    // An empty "path" is treated like an absent one, because joining an empty path would add a
    // trailing separator: "/home/u" / "" is "/home/u/".
    return Json((*path && !(*path)->empty() ? *base / **path : *base).string());
}

Result<fs::path> path_arg(const Invocation &call, std::string_view command)
{
    auto path = required_arg<std::string>(call, "path", command);
    if (!path)
        return std::move(path).error();
    return fs::path(*path);
}

Result<Json> join(const Invocation &call, std::string_view command)
{
    auto parts = required_arg<std::vector<std::string>>(call, "paths", command);
    if (!parts)
        return std::move(parts).error();
    fs::path joined;
    for (const auto &part : *parts)
        joined /= part;
    // Normalizing works on the text alone, so "a", "../b" becomes "b" without a look at the disk
    // or at symbolic links.
    return Json(joined.lexically_normal().string());
}

// A trailing separator names the same folder: "/a/b/" has the base name "b".
fs::path without_trailing_separator(fs::path path)
{
    auto text = path.string();
    // The size check keeps the root: "/a//" shrinks to "/a", but "/" stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Shared by five commands. dirname, extname and basename work on the trimmed path, while
// is_absolute and normalize read the path as given, so normalize keeps the trailing separator of
// "/a/b/".
Result<Json> file_part(const Invocation &call, std::string_view command)
{
    auto path = path_arg(call, command);
    if (!path)
        return std::move(path).error();
    auto clean = without_trailing_separator(*path);
    // "/a/b/" gives "/a", and a bare "b" has no parent and gives an empty string.
    if (command == "dirname")
        return Json(clean.has_parent_path() ? clean.parent_path().string() : std::string{});
    if (command == "extname") {
        // extension() includes the dot, which substr(1) drops: "a.txt" gives "txt". A name such as
        // ".bashrc" has no extension and gives an empty string.
        auto extension = clean.extension().string();
        return Json(extension.empty() ? std::string{} : extension.substr(1));
    }
    if (command == "is_absolute")
        return Json(path->is_absolute());
    if (command == "normalize")
        return Json(path->lexically_normal().string());
    auto base = clean.filename().string();
    auto ext = optional_arg<std::string>(call, "ext", command);
    if (!ext)
        return std::move(ext).error();
    // The suffix is compared as plain text and must be shorter than the name, so the result is
    // never empty through stripping: "a.txt" with ".txt" gives "a", but ".txt" with ".txt" stays
    // whole.
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
        base.resize(base.size() - (*ext)->size());
    return Json(base);
}

Result<Json> resolve(const Invocation &call, std::string_view command)
{
    auto parts = required_arg<std::vector<std::string>>(call, "paths", command);
    if (!parts)
        return std::move(parts).error();
    std::error_code error;
    // This overload reports failure through the error code and returns an empty path instead of
    // throwing; the parts are then joined without a base.
    fs::path resolved = fs::current_path(error);
    // An absolute part discards what came before it: from "/w", the parts "a", "/b", "c" give
    // "/b/c".
    for (const auto &part : *parts)
        resolved /= part;
    return Json(resolved.lexically_normal().string());
}

// plugin:path|<command>: the app's folders and plain path arithmetic (no file is touched).
class PathPlugin final : public Plugin {
public:
    std::string_view name() const override { return "path"; }

    bool handle(App &app, std::string_view command, Invocation &call, Responder &responder) override
    {
        if (command == "resolve_directory")
            responder.answer(resolve_directory(app, call, command));
        else if (command == "join")
            responder.answer(join(call, command));
        else if (command == "resolve")
            responder.answer(resolve(call, command));
        else if (command == "dirname" || command == "basename" || command == "extname" || command == "is_absolute" ||
                 command == "normalize")
            responder.answer(file_part(call, command));
        else
            return false;
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin()
{
    return std::make_unique<PathPlugin>();
}

}  // namespace framework::core
