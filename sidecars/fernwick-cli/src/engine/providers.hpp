#pragma once

#include "engine/config.hpp"
#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace fernwick {

// Where one model is reached: an OpenAI-compatible chat-completions endpoint.
struct ModelEndpoint {
    std::string provider_id;
    std::string model_id;
    std::string base_url;  // without the trailing "/chat/completions"
    std::string api_key;
    nlohmann::json model;
    std::string provider_name;  // as the user sees it, for messages about the provider
    nlohmann::json headers = nlohmann::json::object();  // the provider's own request headers, name to text
};

struct ModelChoice {
    std::string provider_id;
    std::string model_id;
};

// Providers from the configuration file and the credential store, plus the built-in offline
// provider `velmor-local` served by the engine's own model service.
class ProviderRegistry {
public:
    static constexpr const char *local_provider_id = "velmor-local";
    static constexpr const char *local_model_id = "demo";
    using LocalService = std::function<Result<std::string>()>;

    ProviderRegistry(ConfigStore &config, LocalService local_service);

    // {all, default, connected} as the front end lists them.
    nlohmann::json list() const;
    nlohmann::json auth_methods() const;
    // The model to use: the given one, else the configured default, else the first connected.
    Result<ModelEndpoint> resolve(const std::optional<ModelChoice> &choice) const;
    ModelChoice default_choice() const;

private:
    nlohmann::json providers() const;
    bool connected(const std::string &id, const nlohmann::json &config, const nlohmann::json &credentials) const;

    ConfigStore &m_config;
    LocalService m_local_service;
};

}  // namespace fernwick
