/*
 * Collects the instruction files that apply to one file by climbing from its folder towards the
 * root and then reading the folders found from the outside in. For root /p and file /p/a/b/x.cpp
 * it looks in /p/a, then /p/a/b.
 */
#include "engine/instructions.hpp"

#include "engine/paths.hpp"

#include <fstream>
#include <iterator>

namespace fernwick {
namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> instructions_near(const fs::path &root, const fs::path &file,
                                                                   const std::shared_ptr<std::set<std::string>> &seen)
{
    constexpr std::size_t max_instructions = 32 * 1024;
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ec;
    // Both paths are resolved, links and ".." included, so they can be compared as text; the weak
    // form also accepts a file that does not exist yet.
    const auto top = fs::weakly_canonical(root, ec);
    auto folder = fs::weakly_canonical(file, ec).parent_path();
    std::vector<fs::path> folders;
    // The added "/" keeps /p/app2 from passing as a folder inside /p/app. A file outside the root
    // gives an empty result.
    while (!folder.empty() && folder != top && folder.string().rfind(top.string() + "/", 0) == 0) {
        folders.push_back(folder);
        folder = folder.parent_path();
    }
    // Outer folders first, as their instructions are the more general ones.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        for (const char *name : {"AGENTS.md", "CLAUDE.md"}) {
            const auto candidate = *it / name;
            if (!fs::is_regular_file(candidate, ec) || candidate == fs::weakly_canonical(file, ec))
                continue;
            const auto relative = paths::relative(top, candidate);
            // Stops at a file already given, so CLAUDE.md is not returned in its place. With a
            // null set nothing is remembered.
            if (seen && !seen->insert(relative).second)
                break;
            std::ifstream in{candidate, std::ios::binary};
            std::string text{std::istreambuf_iterator<char>{in}, {}};
            if (text.size() > max_instructions)
                text.resize(max_instructions);
            found.emplace_back(relative, text);
            break;
        }
    }
    return found;
}

}  // namespace fernwick
