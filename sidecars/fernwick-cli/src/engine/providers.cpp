/*
 * Turns the provider section of the configuration into what clients see and what a model call
 * needs. providers builds the public records, list adds which of them are connected and a default
 * model for each, and resolve turns a choice into an endpoint with address, key and headers. The
 * configuration and credentials are read again on each call, so edits take effect without a
 * restart. A built-in local provider stands beside the configured ones and is the last resort of
 * default_choice.
 */
#include "engine/providers.hpp"

#include <cstdlib>

namespace fernwick {
namespace {

bool loopback_url(const std::string &url)
{
    for (const char *prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
        if (url.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Fills the gaps of a configured model with defaults, so readers of the record find the same basic
// fields whatever the entry holds. An entry with only a limit of {"context": 200000} gets an
// output limit of 8192, costs of 0 and its id as its name.
nlohmann::json model_record(const std::string &provider_id, const std::string &model_id, const nlohmann::json &entry)
{
    const auto modalities = entry.value("modalities", nlohmann::json::object());
    bool attachment = false;
    // Image input only sets the default: a model whose input lists "image" accepts attachments
    // unless its entry has an `attachment` of its own, which wins.
    for (const auto &kind : modalities.value("input", nlohmann::json::array()))
        attachment = attachment || kind == "image";
    const auto limit = entry.value("limit", nlohmann::json::object());
    nlohmann::json model = {
        {"id", model_id},
        {"providerID", provider_id},
        {"name", entry.value("name", model_id)},
        {"family", entry.value("family", "")},
        {"release_date", entry.value("release_date", "")},
        {"attachment", entry.value("attachment", attachment)},
        {"reasoning", entry.value("reasoning", false)},
        {"temperature", entry.value("temperature", true)},
        {"tool_call", entry.value("tool_call", true)},
        {"cost", entry.value("cost", nlohmann::json{{"input", 0}, {"output", 0}})},
        {"limit", {{"context", limit.value("context", 128000)}, {"output", limit.value("output", 8192)}}},
        {"options", entry.value("options", nlohmann::json::object())},
        {"status", entry.value("status", "active")},
    };
    if (!modalities.empty())
        model["modalities"] = modalities;
    if (entry.contains("variants"))
        model["variants"] = entry["variants"];
    return model;
}

// Anything but an array, a missing setting included, counts as an empty list.
bool listed(const nlohmann::json &list, const std::string &id)
{
    if (!list.is_array())
        return false;
    for (const auto &item : list)
        if (item == id)
            return true;
    return false;
}

// Without an `enabled_providers` list every provider loads.
bool enabled(const nlohmann::json &config, const std::string &id)
{
    const auto list = config.value("enabled_providers", nlohmann::json());
    return !list.is_array() || listed(list, id);
}

// The key from the first of the entry's `env` variables that is set in the engine's environment.
std::string key_from_environment(const nlohmann::json &entry)
{
    const auto names = entry.value("env", nlohmann::json::array());
    if (!names.is_array())
        return {};
    // Variables that are unset or empty are passed over, so with two names of which the first is
    // empty, the second one's value is used.
    for (const auto &name : names)
        if (name.is_string())
            if (const char *value = std::getenv(name.get<std::string>().c_str()); value && *value)
                return value;
    return {};
}

}  // namespace

ProviderRegistry::ProviderRegistry(ConfigStore &config, LocalService local_service)
    : m_config{config}, m_local_service{std::move(local_service)}
{}

// Decides from the settings alone whether a provider looks usable; nothing is contacted. Being
// enabled comes first, so a stored key does not connect a provider left out of
// `enabled_providers`. After that one sign of access is enough: a stored credential, a configured
// key, headers, an environment key or a loopback address. `disabled_providers` is not looked at
// here, because list and default_choice pass ids from providers, which has already dropped those.
bool ProviderRegistry::connected(const std::string &id, const nlohmann::json &config,
                                 const nlohmann::json &credentials) const
{
    // The local provider needs neither a key nor a place in `enabled_providers`.
    if (id == local_provider_id)
        return true;
    if (!enabled(config, id))
        return false;
    const auto configured = config.value("provider", nlohmann::json::object());
    const auto entry =
        configured.is_object() ? configured.value(id, nlohmann::json::object()) : nlohmann::json::object();
    if (credentials.contains(id))
        return true;
    const auto options = entry.value("options", nlohmann::json::object());
    if (options.contains("apiKey") && options["apiKey"].is_string() && !options["apiKey"].get<std::string>().empty())
        return true;
    // A provider whose access goes in headers of its own needs no key.
    if (options.contains("headers") && options["headers"].is_object() && !options["headers"].empty())
        return true;
    if (!key_from_environment(entry).empty())
        return true;
    // A server on this machine is taken to need no key.
    return loopback_url(options.value("baseURL", ""));
}

nlohmann::json ProviderRegistry::providers() const
{
    // Providers left out of `enabled_providers` are listed too, so that they can be connected;
    // they count as connected only once they are enabled.
    const auto config = m_config.config();
    const auto disabled = config.value("disabled_providers", nlohmann::json());
    nlohmann::json out = nlohmann::json::array();
    const auto configured = config.value("provider", nlohmann::json::object());
    if (configured.is_object()) {
        for (const auto &[id, entry] : configured.items()) {
            // The local id is reserved: a configured provider of that name is skipped in favour of
            // the built-in record below.
            if (!entry.is_object() || id == local_provider_id)
                continue;
            if (listed(disabled, id))
                continue;
            nlohmann::json models = nlohmann::json::object();
            const auto listed_models = entry.value("models", nlohmann::json::object());
            // A model whose entry is not an object, such as `"m1": true`, is still listed, with
            // defaults throughout.
            if (listed_models.is_object())
                for (const auto &[model_id, model] : listed_models.items())
                    models[model_id] = model_record(id, model_id, model.is_object() ? model : nlohmann::json::object());
            auto options = entry.value("options", nlohmann::json::object());
            options.erase("apiKey");  // keys stay on the server
            out.push_back({
                {"id", id},
                {"name", entry.value("name", id)},
                {"source", "config"},
                {"env", nlohmann::json::array()},
                {"npm", entry.value("npm", "@ai-sdk/openai-compatible")},
                {"options", options},
                {"models", models},
            });
        }
    }
    // Added after the configured providers; like them it leaves the list when it is in
    // `disabled_providers`.
    if (!listed(disabled, local_provider_id)) {
        nlohmann::json demo = {{"name", "Velmor Local (offline demo)"},
                               {"tool_call", true},
                               {"limit", {{"context", 32000}, {"output", 4096}}}};
        out.push_back({
            {"id", local_provider_id},
            {"name", "Velmor Local"},
            {"source", "builtin"},
            {"env", nlohmann::json::array()},
            {"options", nlohmann::json::object()},
            {"models", {{local_model_id, model_record(local_provider_id, local_model_id, demo)}}},
        });
    }
    return out;
}

nlohmann::json ProviderRegistry::list() const
{
    const auto all = providers();
    const auto credentials = m_config.credentials();
    const auto config = m_config.config();
    nlohmann::json connected_ids = nlohmann::json::array();
    nlohmann::json defaults = nlohmann::json::object();
    const auto chosen = default_choice();
    for (const auto &provider : all) {
        const std::string id = provider["id"];
        if (connected(id, config, credentials))
            connected_ids.push_back(id);
        // The provider of the overall default shows that very model. The others show their first
        // model, and as JSON objects keep their keys sorted, that is the alphabetically first:
        // "alpha" for a provider with "beta" and "alpha". A provider without models gets no entry.
        if (id == chosen.provider_id && provider["models"].contains(chosen.model_id))
            defaults[id] = chosen.model_id;
        else if (!provider["models"].empty())
            defaults[id] = provider["models"].begin().key();
    }
    return {{"all", all}, {"default", defaults}, {"connected", connected_ids}};
}

nlohmann::json ProviderRegistry::auth_methods() const
{
    nlohmann::json out = nlohmann::json::object();
    for (const auto &provider : providers()) {
        // The local provider takes no key, so it offers no way to sign in.
        if (provider["id"] == local_provider_id)
            continue;
        out[provider["id"].get<std::string>()] = nlohmann::json::array({{{"type", "api"}, {"label", "API key"}}});
    }
    return out;
}

// Tries the configured `model`, then the first connected provider that has models, then the local
// model. It returns a choice in every case, which is why list and resolve need no empty case.
ModelChoice ProviderRegistry::default_choice() const
{
    const auto all = providers();
    const auto config = m_config.config();
    const auto model = config.value("model", "");
    const auto slash = model.find('/');
    // Only the first slash separates, so "acme/chat/large" means provider "acme" and model
    // "chat/large". A text without a slash is passed over.
    if (slash != std::string::npos) {
        const auto provider_id = model.substr(0, slash);
        const auto model_id = model.substr(slash + 1);
        // The configured model must be listed and its provider enabled, but not connected: a
        // missing key then shows up when the model is called instead of silently switching to
        // another model.
        for (const auto &provider : all)
            if (provider["id"] == provider_id && provider["models"].contains(model_id) &&
                (provider_id == local_provider_id || enabled(config, provider_id)))
                return {provider_id, model_id};
    }
    const auto credentials = m_config.credentials();
    for (const auto &provider : all) {
        const std::string id = provider["id"];
        // Left for the final return; it counts as connected and would otherwise end the search
        // here.
        if (id == local_provider_id || provider["models"].empty())
            continue;
        if (connected(id, config, credentials))
            return {id, provider["models"].begin().key()};
    }
    return {local_provider_id, local_model_id};
}

// Builds the endpoint for a choice, or for the default when none is given. Settings that rule a
// call out come back as errors with a message; a missing key does not, since some servers need
// none.
Result<ModelEndpoint> ProviderRegistry::resolve(const std::optional<ModelChoice> &choice) const
{
    const auto target = choice ? *choice : default_choice();
    if (target.provider_id == local_provider_id) {
        // The address is asked for on each call, and a failure of the service is handed on as it
        // is.
        auto url =
            m_local_service
                ? m_local_service()
                : Result<std::string>{ApiError{503, "ProviderInitError", "The local model service is not available"}};
        if (!url)
            return url.error();
        return ModelEndpoint{local_provider_id,        target.model_id, *url + "/v1", "",
                             nlohmann::json::object(), "Velmor Local"};
    }
    const auto config = m_config.config();
    const auto configured = config.value("provider", nlohmann::json::object());
    // A disabled provider gets the same answer as an unknown one, while one that is merely not
    // enabled gets a message on how to connect it.
    const bool disabled = listed(config.value("disabled_providers", nlohmann::json()), target.provider_id);
    if (!configured.is_object() || !configured.contains(target.provider_id) || disabled)
        return ApiError{400, "ProviderModelNotFoundError", "Unknown provider: " + target.provider_id};
    const auto entry = configured[target.provider_id];
    if (!enabled(config, target.provider_id))
        return ApiError{400, "ProviderModelNotFoundError",
                        "Provider " + entry.value("name", target.provider_id) +
                            " is not connected; connect it in the provider list"};
    const auto options = entry.value("options", nlohmann::json::object());
    std::string base = options.value("baseURL", "");
    if (base.empty())
        return ApiError{400, "ProviderInitError", "Provider " + target.provider_id + " has no baseURL in its options"};
    // Trailing slashes go, so that a base ending in "/v1//" becomes "/v1" and a path can be
    // appended with a single slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // Three sources in rising order of weight: the environment serves only when `apiKey` is empty,
    // and a stored credential replaces either. A credential without a `key` field leaves the
    // earlier value in place.
    std::string key = options.value("apiKey", "");
    if (key.empty())
        key = key_from_environment(entry);
    const auto credentials = m_config.credentials();
    if (credentials.contains(target.provider_id) && credentials[target.provider_id].is_object())
        key = credentials[target.provider_id].value("key", key);
    const auto models = entry.value("models", nlohmann::json::object());
    // A model missing from the configuration is not refused. Its id goes to the provider as given,
    // with an empty record and so without prices, limits or variants.
    const auto model =
        models.is_object() && models.contains(target.model_id) ? models[target.model_id] : nlohmann::json::object();
    nlohmann::json headers = nlohmann::json::object();
    // Header values that are not strings are left out.
    if (options.contains("headers") && options["headers"].is_object())
        for (const auto &[name, value] : options["headers"].items())
            if (value.is_string())
                headers[name] = value;
    return ModelEndpoint{target.provider_id, target.model_id, base, key, model, entry.value("name", target.provider_id),
                         std::move(headers)};
}

}  // namespace fernwick
