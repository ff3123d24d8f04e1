/*
 * Asks git about a folder by running it through process::run with a ten-second limit and turning
 * its NUL-separated output into a set or JSON. The queries use -z because git then leaves unusual
 * path names unquoted, so a name may hold spaces or quotes. The change list joins two runs by
 * path: one tells the kind of change, the other the line counts.
 */
#include "engine/git_files.hpp"

#include "engine/process.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fernwick::git_files {
namespace fs = std::filesystem;

std::set<std::string> ignored_names(const fs::path &folder, const std::vector<std::string> &names)
{
    std::set<std::string> out;
    if (names.empty())
        return out;
    // Every name goes through standard input, so a folder of any size is checked whole.
    std::string input;
    for (const auto &name : names) {
        input += name;
        input += '\0';
    }
    // The exit code is not consulted: git exits with 1 when no name is ignored, and the empty
    // output then gives an empty set.
    auto result = process::run({"git", "check-ignore", "--stdin", "-z"},
                               {.cwd = folder.string(), .timeout = std::chrono::seconds(10), .input = input});
    std::size_t at = 0;
    while (at < result.out.size()) {
        auto end = result.out.find('\0', at);
        if (end == std::string::npos)
            end = result.out.size();
        if (end > at)
            out.insert(result.out.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

nlohmann::json status(const std::string &directory)
{
    nlohmann::json out = nlohmann::json::array();
    auto status = process::run({"git", "status", "--porcelain=v1", "-z", "--untracked-files=all"},
                               {.cwd = directory, .timeout = std::chrono::seconds(10)});
    if (status.exit_code != 0)
        return out;
    // Added and removed lines by path: a record of 3, 1 and src/a.cpp gives {3, 1}. Git writes "-"
    // for both counts of a binary file, which is kept as 0.
    std::map<std::string, std::pair<int, int>> counts;
    auto numstat = process::run({"git", "diff", "--numstat", "-z", "HEAD"},
                                {.cwd = directory, .timeout = std::chrono::seconds(10)});
    std::size_t at = 0;
    while (at < numstat.out.size()) {
        auto end = numstat.out.find('\0', at);
        if (end == std::string::npos)
            break;
        std::istringstream fields{numstat.out.substr(at, end - at)};
        std::string added, removed, path;
        fields >> added >> removed;
        std::getline(fields, path);
        path.erase(0, path.find_first_not_of('\t'));
        if (!path.empty())
            counts[path] = {added == "-" ? 0 : std::atoi(added.c_str()),
                            removed == "-" ? 0 : std::atoi(removed.c_str())};
        at = end + 1;
    }
    at = 0;
    const auto &text = status.out;
    while (at + 3 < text.size()) {
        auto end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        const auto entry = text.substr(at, end - at);
        at = end + 1;
        if (entry.size() < 4)
            continue;
        const char x = entry[0], y = entry[1];
        const auto path = entry.substr(3);
        // With -z the old path of a rename or copy follows as a field of its own; unless it is
        // stepped over, it would be read as the next entry.
        if (x == 'R' || x == 'C') {
            const auto skip = text.find('\0', at);
            at = skip == std::string::npos ? text.size() : skip + 1;
        }
        std::string kind = "modified";
        // The first letter is tested before the deletions, so a file staged as new and then
        // deleted ("AD") stays "added".
        if (x == '?' || x == 'A')
            kind = "added";
        else if (x == 'D' || y == 'D')
            kind = "deleted";
        int added = counts.count(path) ? counts[path].first : 0;
        int removed = counts.count(path) ? counts[path].second : 0;
        // Untracked files are absent from the diff against HEAD, so their lines are counted here;
        // a last line without a newline counts too.
        if (kind == "added" && added == 0) {
            std::ifstream in{fs::path{directory} / path};
            std::string line;
            while (std::getline(in, line))
                ++added;
        }
        out.push_back({{"path", path}, {"added", added}, {"removed", removed}, {"status", kind}});
    }
    return out;
}


}  // namespace fernwick::git_files
