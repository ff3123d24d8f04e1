/*
 * Walks a schema and a value side by side and stops at the first mismatch. check() starts the walk
 * with an empty path; check_value() tests the type, then the enum, then calls itself for object
 * members and array items, extending the path, so an error can name a nested argument such as
 * `edits[0].path`.
 */
#include "engine/tool_arguments.hpp"

#include <algorithm>

namespace fernwick::tool_arguments {

namespace {

bool has_type(const nlohmann::json &value, const std::string &type)
{
    if (type == "string")
        return value.is_string();
    // A whole number written as a float passes: 3.0 survives the round trip through long long, 3.5
    // becomes 3 and fails.
    if (type == "integer")
        return value.is_number_integer() ||
               (value.is_number_float() &&
                value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())));
    if (type == "number")
        return value.is_number();
    if (type == "boolean")
        return value.is_boolean();
    if (type == "array")
        return value.is_array();
    if (type == "object")
        return value.is_object();
    if (type == "null")
        return value.is_null();
    return true;  // a type this check does not know is the tool's to judge
}

std::string article(const std::string &type)
{
    if (type == "integer" || type == "array" || type == "object")
        return "an " + type;
    return "a " + type;
}

Result<Ok> check_value(const nlohmann::json &schema, const nlohmann::json &value, const std::string &where)
{
    // A schema that is not an object, such as `true`, sets no limits here.
    if (!schema.is_object() || value.is_null())
        return Ok{};
    if (auto type = schema.find("type"); type != schema.end()) {
        std::vector<std::string> wanted;
        if (type->is_string())
            wanted.push_back(type->get<std::string>());
        else if (type->is_array())
            for (const auto &item : *type)
                if (item.is_string())
                    wanted.push_back(item.get<std::string>());
        // A schema without a usable type name accepts every type.
        bool fits = wanted.empty();
        for (const auto &name : wanted)
            fits = fits || has_type(value, name);
        if (!fits) {
            std::string names;
            // Three types read as "a string, an integer or an array".
            for (std::size_t i = 0; i < wanted.size(); ++i)
                names += (i == 0 ? "" : i + 1 == wanted.size() ? " or " : ", ") + article(wanted[i]);
            return bad_request("The `" + where + "` argument must be " + names + ", not " + value.dump());
        }
    }
    // Reached once the type fits; the comparison is by JSON value, so the string "1" does not
    // match the number 1.
    if (auto choices = schema.find("enum"); choices != schema.end() && choices->is_array() &&
                                            std::find(choices->begin(), choices->end(), value) == choices->end()) {
        std::string names;
        for (const auto &choice : *choices)
            names += (names.empty() ? "" : ", ") + choice.dump();
        return bad_request("The `" + where + "` argument must be one of " + names + ", not " + value.dump());
    }
    // Goes through the schema's properties, not the value's, so arguments the schema does not name
    // pass unchecked. The top level has an empty path, which gives `path` rather than `.path`.
    if (value.is_object())
        if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object())
            for (const auto &[name, property] : properties->items())
                if (auto field = value.find(name); field != value.end())
                    if (auto checked = check_value(property, *field, where.empty() ? name : where + "." + name);
                        !checked)
                        return checked;
    if (value.is_array())
        if (auto items = schema.find("items"); items != schema.end())
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto checked = check_value(*items, value[i], where + "[" + std::to_string(i) + "]"); !checked)
                    return checked;
    return Ok{};
}

}  // namespace

Result<Ok> check(const nlohmann::json &schema, const nlohmann::json &arguments)
{
    return check_value(schema, arguments, "");
}

}  // namespace fernwick::tool_arguments
