#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fernwick {

// The engine configuration file and the credential store, loaded once and reloaded on dispose.
// Thread-safe: readers get copies.
class ConfigStore {
public:
    ConfigStore();

    // Merged configuration: built-in defaults under the file's contents.
    nlohmann::json config() const;
    // The configuration as the API shows it: provider keys replaced by `redacted_key`.
    nlohmann::json shown_config() const;
    // The last load's error text, empty when the file read cleanly.
    std::string load_error() const;
    // Deep-merges `patch` into the file (null removes a key), writes it (mode 0600, it may hold
    // keys) and reloads; answers the shown configuration. A key given as `redacted_key` keeps the
    // stored one, so sending back what was shown changes nothing. Typed keys are checked first.
    // A provider entry the patch adds, or sets while it was disabled, is admitted (admit_provider);
    // one it removes is dismissed.
    Result<nlohmann::json> patch(const nlohmann::json &patch);

    nlohmann::json credentials() const;
    // Stores the credential, then lists the provider among those the engine loads (admit_provider).
    Result<Ok> set_credential(const std::string &provider_id, const nlohmann::json &record);
    // Removes the credential, then takes the provider out of `enabled_providers`.
    Result<Ok> remove_credential(const std::string &provider_id);

    void reload();

private:
    // Applies `change` to the configuration file and writes it when something changed.
    Result<Ok> update_file(const std::function<bool(nlohmann::json &)> &change);

    mutable std::mutex m_mutex;
    nlohmann::json m_file;
    nlohmann::json m_auth;
    std::string m_error;
};

// What the API shows in place of a provider's `options.apiKey`.
inline constexpr const char *redacted_key = "[redacted]";

// Makes `provider_id` one of the providers the engine loads: added to `enabled_providers` when the
// document has that list (without it every provider loads) and removed from `disabled_providers`.
// Answers whether the document changed.
bool admit_provider(nlohmann::json &config, const std::string &provider_id);
// Removes `provider_id` from `enabled_providers`. Answers whether the document changed.
bool dismiss_provider(nlohmann::json &config, const std::string &provider_id);

// Built-in defaults merged under the user's file.
nlohmann::json default_config();
void merge_patch(nlohmann::json &target, const nlohmann::json &patch);
// Removes the keys whose value has the wrong type for the engine and says which (one line each).
std::vector<std::string> sanitize_config(nlohmann::json &config);

}  // namespace fernwick
