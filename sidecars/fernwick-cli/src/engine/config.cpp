/*
 * Keeps the engine's configuration and credentials: reads both JSON files into memory, answers
 * readers with copies and writes changes back to disk. The free functions work on plain JSON
 * documents, and the ConfigStore methods put them together. A configuration change reads the file
 * afresh, alters a copy, writes that copy and then calls reload(), which drops keys of the wrong
 * type before readers see them. m_file, m_auth and m_error are shared between threads under
 * m_mutex, which is not recursive, so no method may hold it while calling another that locks it.
 */
#include "engine/config.hpp"

#include "engine/json_file.hpp"
#include "engine/paths.hpp"

#include <algorithm>
#include <filesystem>

namespace fernwick {

nlohmann::json default_config()
{
    // Nested pairs that begin with a text become one JSON object. The empty objects and the empty
    // list let readers of config() find these keys even when the file lacks them.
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

// Follows the JSON Merge Patch rules: an object merges into its counterpart, and other values,
// lists included, replace the old one whole. Target {"a":{"x":1,"y":2}} with patch
// {"a":{"x":null,"z":3}} becomes {"a":{"y":2,"z":3}}.
void merge_patch(nlohmann::json &target, const nlohmann::json &patch)
{
    // Only the outermost call can end here, since the loop below recurses for objects only.
    if (!patch.is_object()) {
        target = patch;
        return;
    }
    // Keys can only be set on an object, so any other target gives way to an empty one. The
    // recursion relies on this: target[key] creates a null for a missing key, and this step turns
    // it into an object, so nulls inside a new branch leave no trace.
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

namespace {

// std::remove moves the kept elements forward and erase cuts off the tail, so duplicates go in one
// call. The change in size tells whether something was removed; a value that is not a list is left
// alone and counts as unchanged.
bool erase_text(nlohmann::json &list, const std::string &text)
{
    if (!list.is_array())
        return false;
    const auto size = list.size();
    list.erase(std::remove(list.begin(), list.end(), nlohmann::json(text)), list.end());
    return list.size() != size;
}

bool holds_text(const nlohmann::json &list, const std::string &text)
{
    return list.is_array() && std::find(list.begin(), list.end(), nlohmann::json(text)) != list.end();
}

}  // namespace

bool admit_provider(nlohmann::json &config, const std::string &provider_id)
{
    if (!config.is_object())
        return false;
    bool changed = false;
    // An absent list is not created here: a new list with one id would shut out the providers that
    // load without it.
    if (auto enabled = config.find("enabled_providers");
        enabled != config.end() && enabled->is_array() && !holds_text(*enabled, provider_id)) {
        enabled->push_back(provider_id);
        changed = true;
    }
    // erase_text stands on the left of || because it has to run even when `changed` is already
    // true. The other way round, an id added to the first list would stay in `disabled_providers`.
    if (auto disabled = config.find("disabled_providers"); disabled != config.end())
        changed = erase_text(*disabled, provider_id) || changed;
    return changed;
}

// `disabled_providers` is left as it is, and an `enabled_providers` list that loses its last id
// stays as an empty list.
bool dismiss_provider(nlohmann::json &config, const std::string &provider_id)
{
    if (!config.is_object())
        return false;
    auto enabled = config.find("enabled_providers");
    return enabled != config.end() && erase_text(*enabled, provider_id);
}

namespace {

// The providers whose entries `change` writes (true) or removes (false).
std::vector<std::pair<std::string, bool>> providers_touched(const nlohmann::json &change)
{
    std::vector<std::pair<std::string, bool>> touched;
    if (!change.contains("provider") || !change["provider"].is_object())
        return touched;
    // An entry that is neither null nor an object, such as a number, is passed over here;
    // sanitize_config later reports it and patch() then refuses the change.
    for (const auto &[id, entry] : change["provider"].items())
        if (entry.is_null() || entry.is_object())
            touched.emplace_back(id, entry.is_object());
    return touched;
}

// Calls `visit` with each provider's options object that holds an `apiKey`.
template <typename F>
void each_provider_key(nlohmann::json &config, F &&visit)
{
    if (!config.is_object() || !config.contains("provider") || !config["provider"].is_object())
        return;
    // `visit` gets a reference into `config` itself, so its edits change the document. It may
    // erase `apiKey`, since the loop walks the provider map and not the options.
    for (auto &[id, entry] : config["provider"].items())
        if (entry.is_object() && entry.contains("options") && entry["options"].is_object() &&
            entry["options"].contains("apiKey"))
            visit(entry["options"]);
}

}  // namespace

namespace {

// The shapes a value can be checked for. Number takes 1.5 as well as 2, while Whole takes 8080 but
// not 8080.0. List says nothing about its elements; TextList wants each one to be a text.
enum class Kind { Text, Flag, Number, Whole, Object, List, TextList, TextOrObject };

// Completes the sentence check_fields builds, as in "`server.port` must be a whole number".
const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return "a text";
    case Kind::Flag:
        return "true or false";
    case Kind::Number:
        return "a number";
    case Kind::Whole:
        return "a whole number";
    case Kind::Object:
        return "an object";
    case Kind::List:
        return "a list";
    case Kind::TextList:
        return "a list of texts";
    case Kind::TextOrObject:
        return "a text or an object";
    }
    return "";
}

bool fits(const nlohmann::json &value, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return value.is_string();
    case Kind::Flag:
        return value.is_boolean();
    case Kind::Number:
        return value.is_number();
    case Kind::Whole:
        return value.is_number_integer() || value.is_number_unsigned();
    case Kind::Object:
        return value.is_object();
    case Kind::List:
        return value.is_array();
    case Kind::TextList:
        // all_of is true for an empty range, so [] counts as a list of texts.
        return value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const auto &item) { return item.is_string(); });
    case Kind::TextOrObject:
        return value.is_string() || value.is_object();
    }
    return false;
}

using Fields = std::initializer_list<std::pair<const char *, Kind>>;

// Drops each listed key of `object` whose value has the wrong type, noting why.
void check_fields(nlohmann::json &object, const std::string &where, Fields fields, std::vector<std::string> &problems)
{
    // A missing key is fine, and a key that is not listed stays without a note. A null fits none
    // of the kinds, so a listed key set to null is removed and reported.
    for (const auto &[key, kind] : fields) {
        auto it = object.find(key);
        if (it == object.end() || fits(*it, kind))
            continue;
        problems.push_back("`" + where + key + "` must be " + kind_name(kind));
        object.erase(it);
    }
}

// Calls `visit` for each member of object `parent[key]` that is an object; drops the others.
template <typename F>
void each_entry(nlohmann::json &parent, const std::string &key, const std::string &where,
                std::vector<std::string> &problems, F &&visit)
{
    if (!parent.contains(key) || !parent[key].is_object())
        return;
    auto &map = parent[key];
    // The loop header has no step of its own because erase already returns the next member;
    // stepping again would skip one.
    for (auto it = map.begin(); it != map.end();) {
        if (!it->is_object()) {
            problems.push_back("`" + where + key + "." + it.key() + "` must be an object");
            it = map.erase(it);
            continue;
        }
        // The path grows with the nesting: an empty `where`, key `provider` and entry `x` give
        // `provider.x.`, and the nested call for `models` with entry `y` gives
        // `provider.x.models.y.`. `visit` may change the entry but must not erase it from the map,
        // because the iterator still points to it.
        visit(it.key(), *it, where + key + "." + it.key() + ".");
        ++it;
    }
}

// A permission block: one rule for everything, or a rule per permission, itself one rule or a rule
// per pattern. A rule is "ask", "allow" or "deny".
bool is_rule(const nlohmann::json &value)
{
    return value.is_string() && (value == "ask" || value == "allow" || value == "deny");
}

// Expects check_fields to have run on `parent`, as both callers do, so that `permission` is a text
// or an object; other types are passed over without a note. A bad single rule removes the whole
// key, while a bad entry in an object removes only that entry.
void check_permission(nlohmann::json &parent, const std::string &where, std::vector<std::string> &problems)
{
    auto it = parent.find("permission");
    if (it == parent.end())
        return;
    if (it->is_string()) {
        if (!is_rule(*it)) {
            problems.push_back("`" + where + "permission` must be \"ask\", \"allow\" or \"deny\"");
            parent.erase(it);
        }
        return;
    }
    if (!it->is_object())
        return;
    for (auto entry = it->begin(); entry != it->end();) {
        bool fits = is_rule(*entry);
        // One bad pattern rule drops the whole entry: {"bash":{"*":"allow","rm *":"maybe"}} loses
        // `bash`. An empty object passes.
        if (entry->is_object())
            fits = std::all_of(entry->begin(), entry->end(), [](const auto &rule) { return is_rule(rule); });
        if (fits) {
            ++entry;
            continue;
        }
        problems.push_back("`" + where + "permission." + entry.key() +
                           "` must be \"ask\", \"allow\", \"deny\" or an object of them");
        entry = it->erase(entry);
    }
}

}  // namespace

// Works from the outside in: check_fields first removes containers of the wrong type, and the
// deeper steps then rely on finding objects there. A document that is not an object comes back
// untouched and without problems. reload() uses this to prune the loaded copy, patch() only to
// learn whether there are problems.
std::vector<std::string> sanitize_config(nlohmann::json &config)
{
    std::vector<std::string> problems;
    if (!config.is_object())
        return problems;
    check_fields(config, "",
                 {{"$schema", Kind::Text},
                  {"model", Kind::Text},
                  {"small_model", Kind::Text},
                  {"share", Kind::Text},
                  {"username", Kind::Text},
                  {"theme", Kind::Text},
                  {"provider", Kind::Object},
                  {"command", Kind::Object},
                  {"agent", Kind::Object},
                  {"mcp", Kind::Object},
                  {"plugin", Kind::List},
                  {"server", Kind::Object},
                  {"enabled_providers", Kind::TextList},
                  {"disabled_providers", Kind::TextList},
                  {"permission", Kind::TextOrObject},
                  {"snapshot", Kind::Flag}},
                 problems);
    check_permission(config, "", problems);
    if (config.contains("server"))
        check_fields(config["server"], "server.", {{"hostname", Kind::Text}, {"port", Kind::Whole}}, problems);
    each_entry(config, "provider", "", problems,
               [&](const std::string &, nlohmann::json &entry, const std::string &where) {
                   check_fields(entry, where,
                                {{"name", Kind::Text},
                                 {"npm", Kind::Text},
                                 {"api", Kind::Text},
                                 {"options", Kind::Object},
                                 {"models", Kind::Object}},
                                problems);
                   if (entry.contains("options"))
                       check_fields(entry["options"], where + "options.",
                                    {{"baseURL", Kind::Text}, {"apiKey", Kind::Text}}, problems);
                   each_entry(entry, "models", where, problems,
                              [&](const std::string &, nlohmann::json &model, const std::string &at) {
                                  check_fields(model, at,
                                               {{"name", Kind::Text},
                                                {"family", Kind::Text},
                                                {"release_date", Kind::Text},
                                                {"status", Kind::Text},
                                                {"attachment", Kind::Flag},
                                                {"reasoning", Kind::Flag},
                                                {"temperature", Kind::Flag},
                                                {"tool_call", Kind::Flag},
                                                {"limit", Kind::Object},
                                                {"cost", Kind::Object},
                                                {"modalities", Kind::Object},
                                                {"options", Kind::Object}},
                                               problems);
                                  if (model.contains("limit"))
                                      check_fields(model["limit"], at + "limit.",
                                                   {{"context", Kind::Number}, {"output", Kind::Number}}, problems);
                                  if (model.contains("modalities"))
                                      check_fields(model["modalities"], at + "modalities.",
                                                   {{"input", Kind::TextList}, {"output", Kind::TextList}}, problems);
                              });
               });
    each_entry(
        config, "command", "", problems, [&](const std::string &, nlohmann::json &entry, const std::string &where) {
            check_fields(
                entry, where,
                {{"template", Kind::Text}, {"description", Kind::Text}, {"agent", Kind::Text}, {"model", Kind::Text}},
                problems);
        });
    each_entry(config, "agent", "", problems,
               [&](const std::string &, nlohmann::json &entry, const std::string &where) {
                   check_fields(entry, where,
                                {{"model", Kind::Text},
                                 {"prompt", Kind::Text},
                                 {"description", Kind::Text},
                                 {"permission", Kind::TextOrObject},
                                 {"mode", Kind::Text},
                                 {"disable", Kind::Flag}},
                                problems);
                   check_permission(entry, where, problems);
               });
    each_entry(config, "mcp", "", problems, [&](const std::string &, nlohmann::json &entry, const std::string &where) {
        check_fields(entry, where,
                     {{"type", Kind::Text},
                      {"command", Kind::TextList},
                      {"environment", Kind::Object},
                      {"cwd", Kind::Text},
                      {"url", Kind::Text},
                      {"headers", Kind::Object},
                      {"enabled", Kind::Flag},
                      {"timeout", Kind::Number}},
                     problems);
        // A map that is not an object is already gone, so this looks at member values. One value
        // that is not a text drops the whole map: {"PORT":80} under `environment` removes
        // `environment`, not just PORT.
        for (const char *map : {"environment", "headers"})
            if (entry.contains(map) && !std::all_of(entry[map].begin(), entry[map].end(),
                                                    [](const auto &value) { return value.is_string(); })) {
                problems.push_back("`" + where + map + "` must map names to texts");
                entry.erase(map);
            }
    });
    return problems;
}

ConfigStore::ConfigStore()
{
    reload();
}

void ConfigStore::reload()
{
    // Both files are read before the lock is taken, so readers do not wait for the disk.
    auto file = json_file::read_object(paths::config_file(), nlohmann::json::object());
    auto auth = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    std::lock_guard lock{m_mutex};
    m_error.clear();
    if (file) {
        // Keys of the wrong type are left out, so one bad value cannot break every reader.
        m_file = *file;
        const auto problems = sanitize_config(m_file);
        for (const auto &problem : problems)
            m_error += (m_error.empty() ? "" : "\n") + paths::config_file().string() + ": ignored " + problem;
    } else {
        // A configuration that cannot be read counts as empty, which leaves config() with the
        // defaults alone.
        m_file = nlohmann::json::object();
        m_error = file.error().message;
    }
    m_auth = auth ? *auth : nlohmann::json::object();
}

nlohmann::json ConfigStore::config() const
{
    auto merged = default_config();
    std::lock_guard lock{m_mutex};
    // Top-level values replace the defaults whole, with no deep merge. Nothing is lost by that,
    // because the object and list defaults are empty.
    for (const auto &[key, value] : m_file.items())
        merged[key] = value;
    return merged;
}

nlohmann::json ConfigStore::shown_config() const
{
    auto shown = config();
    // `shown` is this call's own copy, so m_file keeps the real key. An empty key is shown as
    // empty, which tells it apart from a hidden one.
    each_provider_key(shown, [](nlohmann::json &options) {
        if (options["apiKey"].is_string() && !options["apiKey"].get<std::string>().empty())
            options["apiKey"] = redacted_key;
    });
    return shown;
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
    // Starts from the file and not from m_file, which lacks the keys sanitize_config dropped and
    // may be older than the file. A read error ends the call before anything is written.
    auto current = json_file::read_object(paths::config_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto change = patch;
    // Taking the placeholder out of the change makes merge_patch leave the stored key alone.
    // Otherwise the placeholder itself would be saved as the key.
    each_provider_key(change, [](nlohmann::json &options) {
        if (options["apiKey"] == redacted_key)
            options.erase("apiKey");
    });
    auto document = *current;
    // The loop below asks what was known or disabled before the patch, which `document` can no
    // longer tell once it is merged.
    const auto before = *current;
    merge_patch(document, change);
    for (const auto &[id, written] : providers_touched(change)) {
        const bool known =
            before.contains("provider") && before["provider"].is_object() && before["provider"].contains(id);
        const bool was_disabled = before.contains("disabled_providers") && holds_text(before["disabled_providers"], id);
        // A known provider that was not disabled gets neither call, so changing the options of one
        // that is missing from `enabled_providers` does not add it there.
        if (!written)
            dismiss_provider(document, id);
        else if (!known || was_disabled)
            admit_provider(document, id);
    }
    // sanitize_config deletes what it objects to, so it runs on a copy and only its messages are
    // used. It sees the merged document, so a wrong type already in the file also refuses the
    // patch unless the patch corrects it.
    auto checked = document;
    if (const auto problems = sanitize_config(checked); !problems.empty()) {
        std::string message = "Invalid configuration: ";
        for (std::size_t i = 0; i < problems.size(); ++i)
            message += (i ? "; " : "") + problems[i];
        return ApiError{400, "ConfigInvalidError", message};
    }
    auto written = json_file::write(paths::config_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    // Has to follow the write and come before the answer, since shown_config() reads m_file and
    // not the file.
    reload();
    return shown_config();
}

nlohmann::json ConfigStore::credentials() const
{
    std::lock_guard lock{m_mutex};
    return m_auth;
}

Result<Ok> ConfigStore::update_file(const std::function<bool(nlohmann::json &)> &change)
{
    // Without a file every provider loads, and there is no list to change.
    if (!std::filesystem::exists(paths::config_file()))
        return Ok{};
    auto current = json_file::read_object(paths::config_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    // `change` edits the document in place and reports whether it did; on false there is neither a
    // write nor a reload.
    if (!change(document))
        return Ok{};
    auto written = json_file::write(paths::config_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    reload();
    return Ok{};
}

// The credential is written first and the configuration second, so an error from the second step
// reaches the caller although the credential is already stored.
Result<Ok> ConfigStore::set_credential(const std::string &provider_id, const nlohmann::json &record)
{
    auto current = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    // An earlier record of this provider is replaced whole, not merged.
    document[provider_id] = record;
    auto written = json_file::write(paths::auth_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    {
        // The lock ends with this block. update_file can call reload(), which locks the same
        // mutex, so holding it any longer would block this thread on itself.
        std::lock_guard lock{m_mutex};
        m_auth = document;
    }
    return update_file([&](nlohmann::json &config) { return admit_provider(config, provider_id); });
}

Result<Ok> ConfigStore::remove_credential(const std::string &provider_id)
{
    auto current = json_file::read_object(paths::auth_file(), nlohmann::json::object());
    if (!current)
        return current.error();
    auto document = *current;
    // Erasing an id that is not stored does nothing; the file is still rewritten and the provider
    // still dismissed.
    document.erase(provider_id);
    auto written = json_file::write(paths::auth_file(), document, json_file::Privacy::Private);
    if (!written)
        return written.error();
    {
        // Released before update_file for the same reason as in set_credential.
        std::lock_guard lock{m_mutex};
        m_auth = document;
    }
    return update_file([&](nlohmann::json &config) { return dismiss_provider(config, provider_id); });
}

}  // namespace fernwick
