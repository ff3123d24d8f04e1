/*
 * Two git commands supply the data: one finds the repository's top folder, the other compares a
 * single file with HEAD. The resulting text is returned as it is and also parsed into hunks, and a
 * step that fails or finds nothing ends in nullopt.
 */
#include "engine/file_git_diff.hpp"

#include "engine/paths.hpp"
#include "engine/process.hpp"

#include <sstream>

namespace fernwick {
namespace fs = std::filesystem;

nlohmann::json parse_unified_hunks(const std::string &diff)
{
    nlohmann::json hunks = nlohmann::json::array();
    std::istringstream lines{diff};
    std::string line;
    nlohmann::json *current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("@@ ", 0) == 0) {
            int old_start = 0, old_lines = 1, new_start = 0, new_lines = 1;
            // Git leaves out a line count of 1, so the header has four forms. "@@ -12 +12,3 @@"
            // fails the first pattern and fits the second, giving 1 old and 3 new lines. The
            // counts are reset before the retries because a partial match may already have written
            // one.
            if (std::sscanf(line.c_str(), "@@ -%d,%d +%d,%d @@", &old_start, &old_lines, &new_start, &new_lines) != 4) {
                old_lines = new_lines = 1;
                if (std::sscanf(line.c_str(), "@@ -%d +%d,%d @@", &old_start, &new_start, &new_lines) != 3 &&
                    std::sscanf(line.c_str(), "@@ -%d,%d +%d @@", &old_start, &old_lines, &new_start) != 3)
                    std::sscanf(line.c_str(), "@@ -%d +%d @@", &old_start, &new_start);
            }
            hunks.push_back({{"oldStart", old_start},
                             {"oldLines", old_lines},
                             {"newStart", new_start},
                             {"newLines", new_lines},
                             {"lines", nlohmann::json::array()}});
            // push_back may move the array's elements, so the pointer is taken anew after each
            // one.
            current = &hunks.back();
            continue;
        }
        // The file header lines come before the first hunk, while current is still null, and are
        // passed over. Kept lines retain their marker; the backslash one is git's note about a
        // missing final newline.
        if (current && !line.empty() && (line[0] == ' ' || line[0] == '-' || line[0] == '+' || line[0] == '\\'))
            (*current)["lines"].push_back(line);
    }
    return hunks;
}

std::optional<nlohmann::json> git_file_diff(const fs::path &directory, const fs::path &file)
{
    // Git must neither wait for input on a terminal nor take optional locks, and time and output
    // are capped.
    const process::Options options{.cwd = directory.string(),
                                   .timeout = std::chrono::seconds(10),
                                   .max_output = 8 * 1024 * 1024,
                                   .env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}}};
    auto top = process::run({"git", "rev-parse", "--show-toplevel"}, options);
    if (top.exit_code != 0)
        return std::nullopt;
    while (!top.out.empty() && (top.out.back() == '\n' || top.out.back() == '\r'))
        top.out.pop_back();
    std::error_code ec;
    // Both paths are resolved so that symlinks do not make them look unrelated. The weak form also
    // accepts a file that has been deleted.
    const auto root = fs::weakly_canonical(top.out, ec);
    const auto relative = paths::relative(root, fs::weakly_canonical(file, ec));
    if (relative.empty() || relative.rfind("..", 0) == 0)
        return std::nullopt;
    // HEAD includes staged changes in the comparison. Literal pathspecs make a name with * or [
    // match only itself, and switching off colour and external diff tools keeps the output in the
    // form the parser reads. Without rename detection, one name serves for both sides.
    auto diff = process::run({"git", "--no-optional-locks", "--literal-pathspecs", "-c", "core.quotepath=false", "diff",
                              "--no-color", "--no-ext-diff", "--no-renames", "-U3", "HEAD", "--", relative},
                             {.cwd = root.string(),
                              .timeout = std::chrono::seconds(10),
                              .max_output = 8 * 1024 * 1024,
                              .env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}}});
    if (diff.exit_code != 0 || diff.out.empty())
        return std::nullopt;
    const auto hunks = parse_unified_hunks(diff.out);
    if (hunks.empty())
        return std::nullopt;  // a binary file or a mode change only
    return nlohmann::json{{"diff", diff.out},
                          {"patch", {{"oldFileName", relative}, {"newFileName", relative}, {"hunks", hunks}}}};
}

}  // namespace fernwick
