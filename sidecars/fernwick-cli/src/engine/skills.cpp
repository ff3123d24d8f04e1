/*
 * Turns folders under the skill folder into Skill records and back. Nothing is cached: list()
 * reads the folders again on each call, find() searches what list() returns, and create() writes a
 * SKILL.md and then reads it back through the same read_skill() that list() uses. Changes made on
 * disk by hand therefore show up at the next call.
 */
#include "engine/skills.hpp"

#include "engine/file_replace.hpp"
#include "engine/paths.hpp"
#include "engine/text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fernwick::skills {
namespace fs = std::filesystem;

namespace {

using text::trim;

std::string unquote(std::string value)
{
    value = trim(value);
    // The size check keeps a lone quote from counting as both ends. Only a matching pair is
    // removed: "a" in double quotes gives a, while a value that opens with " and closes with '
    // stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

Skill read_skill(const fs::path &folder)
{
    Skill skill;
    // The folder's name stands unless the front matter gives one that is not empty.
    skill.name = folder.filename().string();
    skill.location = folder.string();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator{folder, ec}) {
        std::string lower = entry.path().filename().string();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "skill.enc")
            skill.encrypted = true;
    }
    std::ifstream in{folder / "SKILL.md"};
    if (!in)
        return skill;
    // A SKILL.md that opens wins over a skill.enc beside it.
    skill.encrypted = false;
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    if (content.rfind("---", 0) == 0) {
        // For "---\nname: a\n---\nbody" the closing marker is found at 11, so the header is the 8
        // characters from 3 on. Without a closing marker the whole text stays the body.
        const auto end = content.find("\n---", 3);
        if (end != std::string::npos) {
            std::istringstream header{content.substr(3, end - 3)};
            std::string line;
            while (std::getline(header, line)) {
                const auto colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                const auto key = trim(line.substr(0, colon));
                if (key == "name" && !unquote(line.substr(colon + 1)).empty())
                    skill.name = unquote(line.substr(colon + 1));
                else if (key == "description")
                    skill.description = unquote(line.substr(colon + 1));
            }
            // Skips the newline and three dashes, then whatever else stands on the closing line.
            const auto body_start = content.find('\n', end + 4);
            content = body_start == std::string::npos ? std::string{} : content.substr(body_start + 1);
        }
    }
    skill.body = trim(content);
    return skill;
}

// The name becomes both a path component and a front matter line, so separators, a leading dot and
// control characters such as newlines are refused.
bool plain_name(const std::string &name)
{
    if (name.empty() || name.size() > 128 || name == "." || name == ".." || name.front() == '.')
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    return true;
}

}  // namespace

std::vector<Skill> list()
{
    std::vector<Skill> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator{paths::skill_dir(), ec}) {
        if (!entry.is_directory(ec))
            continue;
        auto skill = read_skill(entry.path());
        // Drops folders that hold neither file; one with an empty SKILL.md is still listed.
        if (skill.body.empty() && !skill.encrypted && !fs::exists(entry.path() / "SKILL.md", ec))
            continue;
        out.push_back(std::move(skill));
    }
    std::sort(out.begin(), out.end(), [](const Skill &a, const Skill &b) { return a.name < b.name; });
    return out;
}

std::optional<Skill> find(const std::string &name)
{
    // Matches the front matter name or the folder name, which may differ; the first match in name
    // order wins.
    for (auto &skill : list())
        if (skill.name == name || fs::path{skill.location}.filename() == name)
            return skill;
    return std::nullopt;
}

Result<Skill> create(const std::string &name, const std::string &description, const std::string &content)
{
    if (!plain_name(name))
        return bad_request("A skill name must be a plain folder name: " + name);
    const auto folder = paths::skill_dir() / name;
    std::error_code ec;
    if (fs::exists(folder, ec))
        return ApiError{409, "SkillAlreadyExistsError", "A skill named " + name + " already exists"};
    fs::create_directories(folder, ec);
    if (ec)
        return ApiError{500, "SkillWriteError", "Could not create " + folder.string() + ": " + ec.message()};
    auto written = file_replace::replace(folder / "SKILL.md", "---\nname: " + name + "\ndescription: " + description +
                                                                  "\n---\n\n" + content);
    if (!written)
        return ApiError{500, "SkillWriteError", written.error().message};
    // Reading back gives the caller the trimmed values that list() will report.
    return read_skill(folder);
}

nlohmann::json to_json(const Skill &skill)
{
    return {{"name", skill.name},
            {"description", skill.description},
            {"location", skill.location},
            {"format", skill.encrypted ? "encrypted" : "markdown"}};
}

}  // namespace fernwick::skills
