/*
 * Holds the fixed list of shell commands and routes each call to the body registered for it. A
 * CommandTable starts with one entry per definition, each answering that the command is
 * unavailable, and set_sync or set_async later swaps in a real body. A call goes through dispatch,
 * which finds the entry, checks the arguments against the definition and runs the body either on
 * the calling thread or through the executor. Entries point into the definition list, which is
 * built once and never changed. Argument errors are worded here too, so the page gets one format
 * for all commands.
 */
#include "commands/registry.hpp"

namespace velmor::commands {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

// The order is part of the contract: the tests compare it, with the argument keys, entry by entry
// with the page's bindings. A new command therefore needs the same place in both lists. Names,
// keys and docs are views of string literals, so they stay valid for the whole run.
std::vector<CommandDefinition> build_definitions()
{
    const auto none = std::vector<ArgumentDefinition>{};
    const auto platform = std::vector<ArgumentDefinition>{{"platform", ArgType::Text}};
    return {
        {"kill_sidecar", Kind::Sync, none, "null", ""},
        {"install_cli", Kind::Sync, none, "string", ""},
        {"ensure_server_ready", Kind::Async, none, "ServerReadyData", ""},
        {"get_default_server_url", Kind::Sync, none, "string | null", ""},
        {"set_default_server_url", Kind::Async, {{"url", ArgType::OptionalText}}, "null", ""},
        {"update_provider_auth", Kind::Sync, {{"providerId", ArgType::Text}, {"apiKey", ArgType::Text}}, "null", ""},
        {"setup_velmor_provider", Kind::Sync, {{"apiKey", ArgType::Text}, {"baseUrl", ArgType::Text}}, "string", ""},
        {"clear_velmor_auth", Kind::Sync, none, "null", ""},
        {"parse_markdown_command", Kind::Async, {{"markdown", ArgType::Text}}, "string", ""},
        {"check_python_status", Kind::Async, none, "PythonStatus", " Check Python environment status"},
        {"setup_python_env", Kind::Async, none, "PythonStatus",
         " Setup Python environment (install Python + create venv + install base packages)"},
        {"install_python_packages", Kind::Async, {{"packages", ArgType::TextList}}, "string",
         " Install additional Python packages"},
        {"get_python_path", Kind::Sync, none, "string", " Get the path to the Python binary in the managed environment"},
        {"cancel_python_setup", Kind::Async, none, "null", " Cancel Python installation and clean up partial installation"},
        {"start_im_gateway", Kind::Async, platform, "null", ""},
        {"stop_im_gateway", Kind::Async, platform, "null", ""},
        {"stop_all_im_gateways", Kind::Async, none, "null", ""},
        {"unbind_im_gateway", Kind::Async, platform, "null", ""},
        {"get_im_status", Kind::Async, none, "IMGatewayStatus", ""},
        {"get_im_config", Kind::Async, none, "string", ""},
        {"set_im_config", Kind::Async, {{"config", ArgType::Text}}, "null", ""},
        {"test_im_gateway", Kind::Async, platform, "string", ""},
        {"get_weixin_login_status", Kind::Async, none, "string", ""},
        {"copy_demo_workspace", Kind::Sync, none, "string",
         " Copy bundled demo workspace to user's Documents directory.\n"
         " Returns the absolute path of the created demo folder.\n"
         " Idempotent: skips if the folder already exists."},
        {"check_demo_exists", Kind::Sync, none, "string | null",
         " Check if the demo workspace already exists in Documents.\n"
         " Returns the path if it exists, None otherwise."},
        {"preinstall_skills", Kind::Sync, none, "number",
         " Preinstall official skills from bundled tar.gz archive.\n"
         " Extracts complete skill folders (SKILL.enc + scripts/ + references/) to config/skill/ directory.\n"
         " Falls back to JSON-only installation if tar.gz is not available.\n"
         " Always overwrites existing skills to ensure latest version with scripts."},
        {"get_speech_service_key", Kind::Sync, none, "string",
         " The hosted speech service's key: the settings store's `speechServiceKey`, else the built-in one."},
        {"has_speech_service_key", Kind::Sync, none, "boolean",
         " Whether the settings hold a speech service key of their own (the key itself is not returned)."},
        {"set_speech_service_key", Kind::Sync, {{"key", ArgType::OptionalText}}, "null",
         " Saves the speech service key in the settings; none or an empty text goes back to the built-in key."},
        {"write_memory_state", Kind::Sync, {{"enabled", ArgType::Boolean}}, "null",
         " Merges `memoryEnabled` into the engine's memory state file (.config/velmor/memory/state.json)."},
    };
}

// How the JSON reader names a value it did not expect.
std::string describe(const Json &value)
{
    // Numbers and texts are shown through dump, which adds the JSON quotes and escapes: the text
    // numpy reads as string "numpy" and 1.5 as floating point `1.5`. Arrays and objects are named
    // without their content.
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string{"boolean `"} + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_args(std::string_view key, std::string_view command, const std::string &reason)
{
    return "invalid args `" + std::string{key} + "` for command `" + std::string{command} + "`: " + reason;
}

// Returns the reason for a refusal, or nullopt when the value fits. decode_arguments wraps the
// reason with the key and command name.
std::optional<std::string> check_value(const ArgumentDefinition &argument, const Json &value)
{
    switch (argument.type) {
    case ArgType::Text:
        if (!value.is_string())
            return "invalid type: " + describe(value) + ", expected a string";
        return std::nullopt;
    case ArgType::OptionalText:
        // Null passes here but not for Text; that is the whole difference between the two types
        // once the key is present.
        if (!value.is_string() && !value.is_null())
            return "invalid type: " + describe(value) + ", expected a string";
        return std::nullopt;
    case ArgType::TextList:
        if (!value.is_array())
            return "invalid type: " + describe(value) + ", expected a sequence";
        // The first item that is not a text decides the message, so ["a", 1.5] is reported as a
        // floating point where a string was expected, not as a bad sequence. An empty list passes.
        for (const auto &item : value)
            if (!item.is_string())
                return "invalid type: " + describe(item) + ", expected a string";
        return std::nullopt;
    case ArgType::Boolean:
        if (!value.is_boolean())
            return "invalid type: " + describe(value) + ", expected a boolean";
        return std::nullopt;
    }
    // Reached only if the type holds a number outside the four enumerators, as each case above
    // returns.
    return std::nullopt;
}

}  // namespace

const std::vector<CommandDefinition> &command_definitions()
{
    // Built on first use and kept until the program ends. The pointers from find_definition and
    // those in the table entries rely on this vector never being changed or rebuilt.
    static const std::vector<CommandDefinition> definitions = build_definitions();
    return definitions;
}

const CommandDefinition *find_definition(std::string_view name)
{
    for (const auto &definition : command_definitions())
        if (definition.name == name)
            return &definition;
    return nullptr;
}

// The reference points into this object's map, so it must not outlive the Arguments. A key the
// definition does not list makes at() throw, and a value that is not a text makes get_ref throw;
// after decode_arguments, neither happens for a Text key.
const std::string &Arguments::text(std::string_view key) const
{
    return values.at(std::string{key}).get_ref<const std::string &>();
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const
{
    auto it = values.find(std::string{key});
    // An absent key and a null both give nullopt, while an empty text is returned as a value.
    if (it == values.end() || it->second.is_null())
        return std::nullopt;
    return it->second.get<std::string>();
}

std::vector<std::string> Arguments::text_list(std::string_view key) const
{
    return values.at(std::string{key}).get<std::vector<std::string>>();
}

bool Arguments::boolean(std::string_view key) const
{
    return values.at(std::string{key}).get<bool>();
}

// Walks the definition's arguments in order and stops at the first bad one, so a call with several
// mistakes reports only the earliest. Keys the definition doesn't list are ignored, and a command
// without arguments accepts whatever is sent.
framework::Result<Arguments> decode_arguments(const CommandDefinition &definition, Json args)
{
    Arguments decoded;
    for (const auto &argument : definition.arguments) {
        std::string key{argument.key};
        // Arguments that are not an object count as having no keys, so a required key is reported
        // missing instead of at() throwing.
        bool present = args.is_object() && args.contains(key);
        if (!present) {
            if (argument.type == ArgType::OptionalText) {
                // Stored as null so that each defined key has an entry in the result.
                decoded.values[key] = nullptr;
                continue;
            }
            return Error{ErrorCode::InvalidArgument,
                         invalid_args(key, definition.name,
                                      "command " + std::string{definition.name} + " missing required key " + key)};
        }
        // A required key holding null gets this far and fails as a wrong type: apiKey set to null
        // gives "invalid type: null, expected a string", not the missing key text.
        auto &value = args.at(key);
        if (auto reason = check_value(argument, value))
            return Error{ErrorCode::InvalidArgument, invalid_args(key, definition.name, *reason)};
        decoded.values[key] = std::move(value);
    }
    return decoded;
}

std::string pending_text(std::string_view name)
{
    return "Command " + std::string{name} + " is not available in this version of Velmor yet";
}

CommandTable::CommandTable()
{
    // The kind in the definition only picks which placeholder is set. After that dispatch goes by
    // whichever body is present.
    for (const auto &definition : command_definitions()) {
        Entry entry{&definition, {}, {}, {}, true};
        std::string name{definition.name};
        if (definition.kind == Kind::Sync)
            entry.sync = [name](framework::App *, const Arguments &) -> framework::Result<Json> {
                return Error{ErrorCode::Unavailable, pending_text(name)};
            };
        else
            entry.async = [name](framework::App *, const Arguments &, Answer answer) {
                answer(Error{ErrorCode::Unavailable, pending_text(name)});
            };
        m_entries.emplace(name, std::move(entry));
    }
}

void CommandTable::set_sync(std::string_view name, SyncBody body)
{
    // at() throws for a name without a definition, so a misspelt registration fails at once
    // instead of adding a command the page doesn't know.
    auto &entry = m_entries.at(std::string{name});
    entry.sync = std::move(body);
    // An entry keeps one kind of body. Clearing the asynchronous side drops the placeholder or an
    // earlier registration.
    entry.async = nullptr;
    entry.runs_here = nullptr;
    entry.pending = false;
}

void CommandTable::set_async(std::string_view name, AsyncBody body, RunsHere runs_here)
{
    auto &entry = m_entries.at(std::string{name});
    entry.async = std::move(body);
    entry.runs_here = std::move(runs_here);
    // Needed, not just tidy: dispatch tests sync first, so a leftover synchronous body would win
    // over the new one.
    entry.sync = nullptr;
    entry.pending = false;
}

bool CommandTable::dispatch(framework::App *app, std::string_view name, Json args, Answer answer,
                            const Executor &executor) const
{
    // The map compares with std::less<>, so the view is looked up without building a string.
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    const Entry &entry = it->second;

    // Arguments are decoded before a body is called, placeholders included. A bad call to a
    // pending command therefore gets the argument error, not the pending text.
    if (entry.sync) {
        auto decoded = decode_arguments(*entry.definition, std::move(args));
        if (!decoded) {
            answer(decoded.error());
            return true;
        }
        answer(entry.sync(app, *decoded));
        return true;
    }

    // Must come before the capture below moves args away. The check sees the raw JSON, so a
    // runs_here function has to cope with missing keys and wrong types itself.
    bool here = entry.runs_here && entry.runs_here(args);
    // The task may run after dispatch has returned, so it owns its arguments, its answer and a
    // copy of the body. The definition pointer is good for the whole run, but app is a plain
    // pointer and must outlive the task.
    auto run = [app, definition = entry.definition, body = entry.async, args = std::move(args),
                answer = std::move(answer)]() mutable {
        auto decoded = decode_arguments(*definition, std::move(args));
        if (!decoded) {
            answer(decoded.error());
            return;
        }
        // The body now owns the answer and must call it once. The decoded arguments live only
        // until this task ends, so a body that finishes later has to copy what it needs.
        body(app, *decoded, std::move(answer));
    };
    if (here)
        run();
    else
        executor(std::move(run));
    return true;
}

std::vector<std::string_view> CommandTable::pending() const
{
    std::vector<std::string_view> names;
    // Goes through the definitions rather than the map to list the names in registry order; the
    // map is sorted by name.
    for (const auto &definition : command_definitions())
        if (m_entries.at(std::string{definition.name}).pending)
            names.push_back(definition.name);
    return names;
}

}  // namespace velmor::commands
