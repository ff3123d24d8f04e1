#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "framework/result.hpp"

// Unpacks the shipped official skills into the engine's skill folder.
namespace velmor::onboarding {

// "<home>/.config/velmor/skill".
std::filesystem::path skill_folder(const std::filesystem::path &home);
// "<resource folder>/preinstall-skills.tar.gz" and its fallback "<resource folder>/preinstall-skills.json".
std::filesystem::path skills_archive(const std::filesystem::path &resource_dir);
std::filesystem::path skills_fallback_list(const std::filesystem::path &resource_dir);

// Writes every regular file of the gzip tar archive (or, without it, a SKILL.md per element of the
// fallback list) below the skill folder and answers with the number of skills written. Entries that
// would leave the folder, links and special files are not written, and no link in the folder is
// followed. An archive that is damaged or cut short is an error; what came before the damage stays
// written. Progress lines go to `out`.
framework::Result<std::uint32_t> preinstall_skills(const std::filesystem::path &home,
                                                   const std::filesystem::path &resource_dir, std::ostream &out);

}  // namespace velmor::onboarding
