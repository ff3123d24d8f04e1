/*
 * Updates the credential store, the agent configuration and the memory state by reading, merging
 * and rewriting whole files. read_document loads the present value, the command changes its own
 * keys, and write_document serialises the result and replaces the file. Inside, a failure travels
 * as a StepError, so that the public command can choose its wording before handing out an Io
 * error. A file that cannot be read or parsed stops the command before that file is written.
 */
#include "provider/provider_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "files/json_file.hpp"
#include "files/utf8.hpp"

namespace velmor::provider {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

// The credential store holds secrets: only its owner may read it or list its folder.
constexpr unsigned auth_folder_mode = 0700;
constexpr unsigned auth_file_mode = 0600;

// Which step failed, so each command can put its own words in front of the same failure.
enum class Step { Read, CreateFolder, Serialise, Write };

struct StepError {
    Step step;
    std::string message;
};

template <typename T>
using StepResult = framework::Expected<T, StepError>;

// Has three outcomes that callers must keep apart: an empty optional when the file does not exist,
// a value that may be JSON null, and an error for everything else. Clearing relies on the first to
// create nothing; the setters treat both an absent file and null as an empty start.
StepResult<std::optional<Json>> read_document(const std::filesystem::path &file)
{
    auto text = files::read_text_if_exists(file);
    if (!text)
        return StepError{Step::Read, text.error().message};
    if (!text->has_value())
        return std::optional<Json>{};
    auto value = files::parse_object_or_null(**text, file.filename().string());
    if (!value)
        return StepError{Step::Read, value.error().message};
    return std::optional<Json>{std::move(*value)};
}

// The bool carries no information, only the error matters. Without a mode, an existing file keeps
// its permission bits.
StepResult<bool> write_document(const std::filesystem::path &file, const Json &document, std::optional<unsigned> mode)
{
    auto text = files::to_pretty_text(document);
    if (!text)
        return StepError{Step::Serialise, text.error().message};
    auto written = files::write_atomically(file, *text, mode);
    if (!written)
        return StepError{Step::Write, written.error().message};
    return true;
}

// The store is read before its folder is created or its mode changed, so a store that does not
// parse fails with nothing touched.
StepResult<bool> store_credential(const std::filesystem::path &home, const std::string &provider_id,
                                  const std::string &api_key)
{
    auto file = auth_file(home);
    auto existing = read_document(file);
    if (!existing)
        return existing.error();

    Json document = existing->value_or(Json::object());
    // value_or covers only the absent file; a file that holds null arrives here as a null value.
    if (document.is_null())
        document = Json::object();
    // Replaces the provider's whole record, so extra fields of the old one go, while the records
    // of other providers stay.
    document[provider_id] = Json{{"type", "api"}, {"key", api_key}};

    auto folder = files::create_folders(file.parent_path(), auth_folder_mode);
    if (!folder)
        return StepError{Step::CreateFolder, folder.error().message};
    // create_folders gives its mode only to folders it creates itself, so a folder that was
    // already there is narrowed to 0700 here.
    if (::chmod(file.parent_path().c_str(), auth_folder_mode) != 0)
        return StepError{Step::CreateFolder, files::system_message(errno)};
    return write_document(file, document, auth_file_mode);
}

std::string prefixed(const StepError &error, std::string_view read_text, std::string_view serialise_text,
                     std::string_view write_text)
{
    switch (error.step) {
    case Step::Read: return std::string{read_text} + error.message;
    case Step::CreateFolder: return "创建目录失败: " + error.message;
    case Step::Serialise: return std::string{serialise_text} + error.message;
    case Step::Write: return std::string{write_text} + error.message;
    }
    // Reached only when step holds none of the named values.
    return error.message;
}

std::string auth_error_text(const StepError &error)
{
    return prefixed(error, "读取 auth.json 失败: ", "序列化 auth 失败: ", "写入 auth.json 失败: ");
}

std::string config_error_text(const StepError &error)
{
    return prefixed(error, "读取 fernwick.json 失败: ", "序列化 config 失败: ", "写入 fernwick.json 失败: ");
}

// Used only when no configuration file exists; a file that holds null starts from a bare object
// without $schema. enable_gateway later drops the empty disabled list, so it does not reach the
// disk.
Json default_agent_config()
{
    return Json{{"$schema", config_schema_url}, {"provider", Json::object()}, {"disabled_providers", Json::array()}};
}

// The gateway joins the providers the engine loads; the ones the user connected or listed by hand
// stay listed, and the user's disabled list loses only the gateway.
void enable_gateway(Json &config)
{
    // Held as a Json value so that it compares directly with list elements; an element that is not
    // a string is simply unequal.
    const Json gateway = gateway_provider_id;
    auto &enabled = config["enabled_providers"];
    // Indexing has already inserted null for a missing key, so a missing key, null and text such
    // as "all" all become an empty list here.
    if (!enabled.is_array())
        enabled = Json::array();
    // ["mine"] becomes ["mine","velmor-backend"], and a second run finds the entry and adds
    // nothing.
    if (std::find(enabled.begin(), enabled.end(), gateway) == enabled.end())
        enabled.push_back(gateway);

    auto disabled = config.find("disabled_providers");
    if (disabled == config.end())
        return;
    if (disabled->is_array())
        disabled->erase(std::remove(disabled->begin(), disabled->end(), gateway), disabled->end());
    // Checked after the removal: ["velmor-backend"] has become empty and loses its key, while
    // ["velmor-backend","old"] stays as ["old"]. A value that is not a list is dropped as well.
    if (!disabled->is_array() || disabled->empty())
        config.erase(disabled);
}

}  // namespace

std::filesystem::path auth_file(const std::filesystem::path &home)
{
    return home / ".local/share/velmor/auth.json";
}

std::filesystem::path agent_config_file(const std::filesystem::path &home)
{
    return home / ".config" / "velmor/fernwick.json";
}

framework::Result<std::filesystem::path> home_folder()
{
    const char *home = std::getenv("HOME");
    if (!home)
        return Error{ErrorCode::NotFound, "environment variable not found"};
    // A home folder whose name is not text would be written into files the engine reads as UTF-8.
    if (!files::is_valid_utf8(home))
        return Error{ErrorCode::InvalidArgument, "environment variable was not valid unicode: " + files::lossy_utf8(home)};
    return std::filesystem::path{home};
}

Json gateway_provider_entry(const std::string &base_url)
{
    Json models = Json::object();
    // gateway_default_model is the provider id, a slash and this key, so the constant and the key
    // must change together.
    models["MiniMax/MiniMax-M2.7"] = Json{{"name", "MiniMax-M2.7"}};
    models["Pro/zai-org/GLM-5"] = Json{{"name", "GLM-5"}};
    models["Pro/moonshotai/Kimi-K2.5"] = Json{
        {"name", "Kimi-K2.5"},
        {"modalities", Json{{"input", Json::array({"text", "image", "video"})}, {"output", Json::array({"text"})}}},
    };
    return Json{
        {"name", "Velmor"},
        {"npm", "@ai-sdk/openai-compatible"},
        {"models", std::move(models)},
        {"options", Json{{"baseURL", base_url}}},
    };
}

framework::Result<void> update_provider_auth(const std::filesystem::path &home, const std::string &provider_id,
                                             const std::string &api_key)
{
    auto stored = store_credential(home, provider_id, api_key);
    if (!stored)
        return Error{ErrorCode::Io, stored.error().message};
    return {};
}

framework::Result<std::string> setup_velmor_provider(const std::filesystem::path &home, const std::string &api_key,
                                                     const std::string &base_url)
{
    // The credential goes first and is not rolled back: when a later step fails, the new key stays
    // stored and the command can be run again.
    auto stored = store_credential(home, std::string{gateway_provider_id}, api_key);
    if (!stored)
        return Error{ErrorCode::Io, auth_error_text(stored.error())};

    auto file = agent_config_file(home);
    auto existing = read_document(file);
    if (!existing)
        return Error{ErrorCode::Io, config_error_text(existing.error())};

    Json config = existing->value_or(default_agent_config());
    if (config.is_null())
        config = Json::object();
    // A provider value of another type, such as text, cannot hold entries and gives way to an
    // empty object.
    if (!config.contains("provider") || !config["provider"].is_object())
        config["provider"] = Json::object();
    // The gateway's entry is rebuilt whole at each call, so edits made inside it do not last;
    // neighbouring entries do.
    config["provider"][std::string{gateway_provider_id}] = gateway_provider_entry(base_url);
    config["model"] = gateway_default_model;
    enable_gateway(config);

    // The configuration folder is not created here. When it does not exist, the temporary file
    // cannot be made and the call fails in the Write step.
    auto written = write_document(file, config, std::nullopt);
    if (!written)
        return Error{ErrorCode::Io, config_error_text(written.error())};
    return std::string{setup_done_text};
}

framework::Result<void> clear_velmor_auth(const std::filesystem::path &home)
{
    auto file = auth_file(home);
    auto existing = read_document(file);
    if (!existing)
        return Error{ErrorCode::Io, auth_error_text(existing.error())};
    if (!existing->has_value())
        return {};

    Json document = std::move(**existing);
    // Erasing by key needs an object. A store that holds null skips this and is written back as
    // null.
    if (document.is_object())
        document.erase(std::string{gateway_provider_id});
    auto written = write_document(file, document, auth_file_mode);
    if (!written)
        return Error{ErrorCode::Io, auth_error_text(written.error())};
    return {};
}

std::filesystem::path memory_state_file(const std::filesystem::path &home)
{
    return home / ".config" / "velmor" / "memory" / "state.json";
}

framework::Result<void> write_memory_state(const std::filesystem::path &home, bool enabled)
{
    const std::string prefix = "保存记忆设置失败: ";
    auto file = memory_state_file(home);
    auto existing = read_document(file);
    if (!existing)
        return Error{ErrorCode::Io, prefix + existing.error().message};
    Json state = existing->value_or(Json::object());
    if (state.is_null())
        state = Json::object();
    state["memoryEnabled"] = enabled;
    // The folder is made only after the old state has parsed. It gets 0755 and a new file 0644,
    // since this state is not kept private like the credentials.
    auto folder = files::create_folders(file.parent_path(), 0755);
    if (!folder)
        return Error{ErrorCode::Io, prefix + folder.error().message};
    auto written = write_document(file, state, std::nullopt);
    if (!written)
        return Error{ErrorCode::Io, prefix + written.error().message};
    return {};
}

}  // namespace velmor::provider
