#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace fernwick::skills {

struct Skill {
    std::string name;
    std::string description;
    std::string location;  // the skill's folder
    std::string body;      // SKILL.md without its front matter; empty for encrypted skills
    bool encrypted{false};
};

// Skills installed under the engine's skill folder, by name.
std::vector<Skill> list();
std::optional<Skill> find(const std::string &name);
// Writes <skill folder>/<name>/SKILL.md; a name that is not a plain folder name is refused, an
// existing skill gives SkillAlreadyExistsError (409).
Result<Skill> create(const std::string &name, const std::string &description, const std::string &content);
nlohmann::json to_json(const Skill &skill);

}  // namespace fernwick::skills
