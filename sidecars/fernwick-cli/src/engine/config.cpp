#include "engine/config.hpp"

#include "engine/json_file.hpp"
#include "engine/paths.hpp"

namespace fernwick {

nlohmann::json default_config()
{
    return {
        {"$schema", "https://fernwick.velmor.ai/config.json"},
        {"agent", nlohmann::json::object()},
        {"command", nlohmann::json::object()},
        {"mcp", nlohmann::json::object()},
        {"plugin", nlohmann::json::array()},
        {"provider", nlohmann::json::object()},
        {"share", "manual"},
    };
}

void merge_patch(nlohmann::json &target, const nlohmann::json &patch)
{
    if (!patch.is_object()) {
        target = patch;
        return;
    }
    if (!target.is_object())
        target = nlohmann::json::object();
    for (const auto &[key, value] : patch.items()) {
        if (value.is_null())
            target.erase(key);
        else if (value.is_object())
            merge_patch(target[key], value);
        else
            target[key] = value;
    }
}

ConfigStore::ConfigStore() { reload(); }

void ConfigStore::reload()
{
    auto file = json_file::read_object(paths::config_file(), nlohmann::json::object());
    auto auth = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    std::lock_guard lock{m_mutex};
    m_error.clear();
    if (file) {
        m_file = *file;
    } else {
        m_file = nlohmann::json::object();
        m_error = file.error().message;
    }
    m_auth = auth ? *auth : nlohmann::json::object();
}

nlohmann::json ConfigStore::config() const
{
    auto merged = default_config();
    std::lock_guard lock{m_mutex};
    for (const auto &[key, value] : m_file.items())
        merged[key] = value;
    return merged;
}

std::string ConfigStore::load_error() const
{
    std::lock_guard lock{m_mutex};
    return m_error;
}

Result<nlohmann::json> ConfigStore::patch(const nlohmann::json &patch)
{
    if (!patch.is_object())
        return bad_request("The configuration must be a JSON object");
    auto current = json_file::read_object(paths::config_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    merge_patch(document, patch);
    auto written = json_file::write(paths::config_file(), document, json_file::Privacy::Shared);
    if (!written)
        return written.error();
    reload();
    return config();
}

nlohmann::json ConfigStore::credentials() const
{
    std::lock_guard lock{m_mutex};
    return m_auth;
}

Result<Ok> ConfigStore::set_credential(const std::string &provider_id, const nlohmann::json &record)
{
    auto current = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    document[provider_id] = record;
    auto written = json_file::write(paths::auth_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    std::lock_guard lock{m_mutex};
    m_auth = document;
    return Ok{};
}

Result<Ok> ConfigStore::remove_credential(const std::string &provider_id)
{
    auto current = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    document.erase(provider_id);
    auto written = json_file::write(paths::auth_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    std::lock_guard lock{m_mutex};
    m_auth = document;
    return Ok{};
}

} // namespace fernwick
