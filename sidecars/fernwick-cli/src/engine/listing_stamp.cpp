#include "engine/listing_stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t settle_ns = 1'000'000'000;

std::int64_t nanoseconds(const timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct StampBuilder {
    std::string text;
    std::int64_t newest_change{0};

    // Times, size and identity of a file or folder whose change alters a listing; "-" when absent.
    void add(const fs::path &path, bool watch_time = true)
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            text += "-;";
            return;
        }
        text += std::to_string(info.st_size) + ',';
        if (!watch_time) {
            text += ';';
            return;
        }
        const auto changed = nanoseconds(info.st_mtim);
        newest_change = std::max(newest_change, changed);
        text += std::to_string(info.st_dev) + ',' + std::to_string(info.st_ino) + ',' + std::to_string(changed) + ';';
    }
};

// The folder that holds a repository's shared files (info/exclude) for its `.git` entry, which is a
// folder, or a file naming the folder of a linked work tree.
struct GitFolders {
    fs::path own;
    fs::path common;
};

GitFolders git_folders(const fs::path &dot_git)
{
    std::error_code ec;
    if (fs::is_directory(dot_git, ec))
        return {dot_git, dot_git};
    std::ifstream in{dot_git};
    std::string line;
    std::getline(in, line);
    constexpr std::string_view prefix = "gitdir: ";
    if (line.rfind(prefix, 0) != 0)
        return {dot_git, dot_git};
    fs::path own = line.substr(prefix.size());
    if (own.is_relative())
        own = dot_git.parent_path() / own;
    std::ifstream common_file{own / "commondir"};
    std::string common;
    if (!std::getline(common_file, common) || common.empty())
        return {own, own};
    fs::path shared = common;
    return {own, shared.is_relative() ? own / shared : shared};
}

fs::path user_config_dir()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return xdg;
    const char *home = std::getenv("HOME");
    return fs::path{home ? home : ""} / ".config";
}

std::uint64_t fnv1a(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::optional<std::string> listing_stamp(const fs::path &folder)
{
    StampBuilder stamp;
    stamp.text = folder.string() + '\n';
    stamp.add(folder);

    std::error_code ec;
    for (auto at = folder;; at = at.parent_path()) {
        stamp.add(at / ".gitignore");
        const auto dot_git = at / ".git";
        if (fs::exists(dot_git, ec)) {
            const auto git = git_folders(dot_git);
            stamp.text += "repository;";
            stamp.add(git.common / "info" / "exclude");
            stamp.add(git.common / "config");
            // The index is rewritten (renamed over) whenever git refreshes it; only a change of
            // what it tracks matters here, and that always changes its size.
            stamp.add(git.own / "index", false);
            break;
        }
        if (at == at.parent_path())
            break;
    }
    const auto config = user_config_dir();
    stamp.add(config / "git" / "ignore");
    stamp.add(config / "git" / "config");
    if (const char *home = std::getenv("HOME"); home && *home)
        stamp.add(fs::path{home} / ".gitconfig");

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds(now) - stamp.newest_change < settle_ns)
        return std::nullopt;

    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(stamp.text)));
    return '"' + std::string{hex} + '"';
}

}  // namespace fernwick
