/*
 * Loads the engine's JSON configuration into memory, adds one key when it is absent and writes the
 * whole document back. Every step that cannot go on returns early, and nothing is returned to the
 * caller: results show up only as lines on the two streams.
 */
#include "setup/agent_config.hpp"

#include <sys/stat.h>

#include "files/json_file.hpp"
#include "provider/provider_writer.hpp"

namespace velmor::setup {

using framework::Json;

void ensure_enabled_providers(const std::optional<std::string> &home, std::ostream &out, std::ostream &err)
{
    if (!home)
        return;
    auto file = provider::agent_config_file(*home);

    Json config;
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0) {
        config = Json{{"$schema", provider::config_schema_url}};
    } else {
        auto text = files::read_text_if_exists(file);
        if (!text || !text->has_value())
            return;
        auto parsed = files::parse_object_or_null(**text, "fernwick.json");
        if (!parsed) {
            err << "⚠️ fernwick.json 不是 JSON 对象，保持原样: " << parsed.error().message << "\n" << std::flush;
            return;
        }
        // A file holding just `null` counts as an empty object, so it gains the key but no
        // `$schema`.
        config = parsed->is_null() ? Json::object() : std::move(*parsed);
    }

    // Presence alone decides: an empty list or a `null` value stays as it is.
    if (config.contains("enabled_providers")) {
        out << "✅ fernwick.json 已包含 enabled_providers\n" << std::flush;
        return;
    }
    config["enabled_providers"] = Json::array({provider::gateway_provider_id});

    // The error is dropped because a missing folder makes the write below fail, and that failure
    // is reported.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    auto text = files::to_pretty_text(config);
    if (!text)
        return;
    if (auto written = files::write_atomically(file, *text); !written) {
        err << "⚠️ 写入 fernwick.json 失败: " << written.error().message << "\n" << std::flush;
        return;
    }
    out << "✅ 已写入 enabled_providers 到 fernwick.json\n" << std::flush;
}

}  // namespace velmor::setup
