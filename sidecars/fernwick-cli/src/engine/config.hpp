#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace fernwick {

// The engine configuration file and the credential store, loaded once and reloaded on dispose.
// Thread-safe: readers get copies.
class ConfigStore {
public:
    ConfigStore();

    // Merged configuration: built-in defaults under the file's contents.
    nlohmann::json config() const;
    // The last load's error text, empty when the file read cleanly.
    std::string load_error() const;
    // Deep-merges `patch` into the file (null removes a key), writes it and reloads.
    Result<nlohmann::json> patch(const nlohmann::json &patch);

    nlohmann::json credentials() const;
    Result<Ok> set_credential(const std::string &provider_id, const nlohmann::json &record);
    Result<Ok> remove_credential(const std::string &provider_id);

    void reload();

private:
    mutable std::mutex m_mutex;
    nlohmann::json m_file;
    nlohmann::json m_auth;
    std::string m_error;
};

// Built-in defaults merged under the user's file.
nlohmann::json default_config();
void merge_patch(nlohmann::json &target, const nlohmann::json &patch);

} // namespace fernwick
