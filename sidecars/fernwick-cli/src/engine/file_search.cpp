/*
 * Two independent helpers for finding files by name: one rates how well a path fits a query, the
 * other walks a folder tree and hands its entries to a callback.
 */
#include "engine/file_search.hpp"

#include <algorithm>
#include <cctype>

namespace fernwick::file_search {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Only the path is lowered here, so a capital letter in the query never matches.
std::optional<int> fuzzy_score(const std::string &path, const std::string &query)
{
    // Worse than the highest match score, 530, and the same for all paths.
    if (query.empty())
        return 1000;
    const auto lowered = lower(path);
    const auto name =
        lowered.substr(lowered.find_last_of('/') == std::string::npos ? 0 : lowered.find_last_of('/') + 1);
    if (name.rfind(query, 0) == 0)
        return 0;
    if (name.find(query) != std::string::npos)
        return 10;
    if (lowered.find(query) != std::string::npos)
        return 20;
    // Skipped characters are counted from the start of the path: "fsh" in "src/file_search.hpp"
    // skips 4 + 4 + 4, giving 42.
    std::size_t at = 0;
    int gaps = 0;
    for (char c : query) {
        const auto found = lowered.find(c, at);
        if (found == std::string::npos)
            return std::nullopt;
        gaps += static_cast<int>(found - at);
        at = found + 1;
    }
    return 30 + std::min(gaps, 500);
}

void walk(const fs::path &root, const std::function<bool(const fs::directory_entry &)> &visit)
{
    std::error_code ec;
    fs::recursive_directory_iterator it{root, fs::directory_options::skip_permission_denied, ec}, end;
    std::size_t seen = 0;
    for (; !ec && it != end && seen < 200000; it.increment(ec), ++seen) {
        const auto name = it->path().filename().string();
        if (it->is_directory(ec) && (name == ".git" || name == "node_modules")) {
            // Must come before the increment, which would otherwise enter the folder. Skipped
            // folders still count towards the limit.
            it.disable_recursion_pending();
            continue;
        }
        if (!visit(*it))
            return;
    }
}

}  // namespace fernwick::file_search
