#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/result.hpp"

// The credential store and the gateway provider entry that make the product's model gateway the
// engine's provider. Both files live under the home folder and are shared with the engine.
namespace velmor::provider {

inline constexpr std::string_view gateway_provider_id = "velmor-backend";
inline constexpr std::string_view gateway_default_model = "velmor-backend/MiniMax/MiniMax-M2.7";
inline constexpr std::string_view config_schema_url = "https://velmor.ai/config.json";
inline constexpr std::string_view setup_done_text = "✅ Velmor Provider 配置完成（Token 已更新）";

// `$HOME/.local/share/velmor/auth.json`
std::filesystem::path auth_file(const std::filesystem::path &home);
// `$HOME/.config/velmor/fernwick.json`
std::filesystem::path agent_config_file(const std::filesystem::path &home);

// The home folder from `HOME`, or the failure text when it is unset.
framework::Result<std::filesystem::path> home_folder();

// The gateway's provider entry with its three models, pointing at `base_url`.
framework::Json gateway_provider_entry(const std::string &base_url);

// Sets the credential of `provider_id`. The error text is the underlying failure alone.
framework::Result<void> update_provider_auth(const std::filesystem::path &home, const std::string &provider_id,
                                             const std::string &api_key);

// Writes the gateway credential, then the gateway's provider entry and default model, and adds the
// gateway to the enabled providers (keeping the others). Answers the success text.
framework::Result<std::string> setup_velmor_provider(const std::filesystem::path &home, const std::string &api_key,
                                                     const std::string &base_url);

// Removes the gateway credential; nothing is created when the store does not exist.
framework::Result<void> clear_velmor_auth(const std::filesystem::path &home);

// The engine's memory state file under the home folder.
std::filesystem::path memory_state_file(const std::filesystem::path &home);

// Sets `memoryEnabled` in the memory state file, keeping its other keys and creating its folder.
// A file that exists but does not hold a JSON object is left as it is, and the call fails.
framework::Result<void> write_memory_state(const std::filesystem::path &home, bool enabled);

}  // namespace velmor::provider
