#pragma once

#include <string_view>

// Texts of the demo-workspace and skill-preinstallation commands; each is completed with a detail.
namespace velmor::onboarding::messages {

inline constexpr std::string_view home_missing = "Failed to get HOME: ";
inline constexpr std::string_view resource_dir = "Failed to get resource dir: ";
inline constexpr std::string_view demo_not_shipped = "Demo workspace not found in bundle: ";
inline constexpr std::string_view create_demo_dir = "Failed to create demo dir: ";
inline constexpr std::string_view read_dir = "Failed to read dir ";  // then the folder, ": " and the error
inline constexpr std::string_view dir_entry = "Dir entry error: ";
inline constexpr std::string_view create_dir = "Failed to create dir: ";
inline constexpr std::string_view copy_file = "Failed to copy ";  // then source, " → ", target, ": ", error

inline constexpr std::string_view create_skills_dir = "Failed to create skills dir: ";
inline constexpr std::string_view open_archive = "Failed to open tar.gz: ";
inline constexpr std::string_view read_entries = "Failed to read tar entries: ";
inline constexpr std::string_view read_fallback = "Failed to read preinstall-skills.json: ";
inline constexpr std::string_view parse_fallback = "Failed to parse skills JSON: ";

}  // namespace velmor::onboarding::messages
