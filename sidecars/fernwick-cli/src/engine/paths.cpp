/*
 * Derives the engine's folders from HOME and XDG_DATA_HOME, creates private ones, and keeps
 * requested paths inside a root. The locations build on one another and nothing is cached, so a
 * changed environment variable shows in the next call. confine resolves the existing part of a
 * path through the file system and then tests the result against the root, piece by piece.
 */
#include "engine/paths.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace fernwick::paths {
namespace fs = std::filesystem;

namespace {

fs::path env_path(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return {};
    return fs::path{value};
}

// Compares whole components, so /a/b holds /a/b/c but not /a/bc, which a text prefix test would
// accept.
bool within(const fs::path &root, const fs::path &candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty())
            continue;
        if (c == candidate.end() || *r != *c)
            return false;
    }
    return true;
}

}  // namespace

fs::path home()
{
    auto value = env_path("HOME");
    if (!value.empty())
        return value;
    std::error_code ec;
    return fs::current_path(ec);
}

fs::path config_dir()
{
    return home() / ".config" / "velmor";
}
fs::path config_file()
{
    return config_dir() / "fernwick.json";
}
fs::path skill_dir()
{
    return config_dir() / "skill";
}

fs::path data_dir()
{
    auto xdg = env_path("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one.
    if (xdg.empty() || !xdg.is_absolute())
        xdg = home() / ".local" / "share";
    return xdg / "velmor";
}

fs::path auth_file()
{
    // The credential store sits at a fixed place under HOME, shared with the shell that writes it.
    return home() / ".local" / "share" / "velmor" / "auth.json";
}

fs::path state_dir()
{
    return data_dir() / "fernwick";
}

bool ensure_private_dir(const fs::path &dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !ensure_private_dir(dir.parent_path()))
        return false;
    if (::mkdir(dir.c_str(), 0700) == 0)
        return true;
    // mkdir also fails when another process made the folder in the meantime, which counts as
    // success.
    return fs::is_directory(dir, ec);
}

std::optional<fs::path> confine(const fs::path &root, const std::string &requested)
{
    if (requested.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    const auto real_root = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;

    fs::path target = fs::path{requested}.is_absolute() ? fs::path{requested} : real_root / requested;
    target = target.lexically_normal();

    // Resolve the longest existing prefix through the file system (symbolic links included),
    // then append the rest lexically.
    fs::path existing = target;
    fs::path rest;
    // symlink_status looks at the link itself, so a dangling link counts as existing and canonical
    // then refuses it. With root /r, request a/new/x and only /r/a present, existing ends as /r/a
    // and rest as new/x.
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        if (existing == existing.parent_path())
            break;
        existing = existing.parent_path();
    }
    auto resolved = fs::canonical(existing, ec);
    if (ec)
        return std::nullopt;
    if (!rest.empty())
        resolved = (resolved / rest).lexically_normal();
    for (const auto &piece : rest)
        if (piece == "..")
            return std::nullopt;
    if (!within(real_root, resolved))
        return std::nullopt;
    return resolved;
}

std::string relative(const fs::path &root, const fs::path &path)
{
    auto rel = path.lexically_relative(root).generic_string();
    if (rel == ".")
        return "";
    return rel;
}

}  // namespace fernwick::paths
