/*
 * Holds a JSON answer against the OpenAPI document and reports the first mismatch as text, with an
 * empty string for a match. check() and check_answer() both find the documented response through
 * response_for() and then hand its JSON schema to check_schema(), which calls itself for variants,
 * fields and array items. The `where` text grows on the way down, so a problem names the exact
 * place in the answer. The loaded document is the shared state; these methods read it and hand out
 * references into it, so the checker must outlive what they return.
 */
#include "openapi_check.hpp"

#include "engine_process.hpp"

#include <fstream>
#include <sstream>

namespace fernwick::testing {

OpenApiCheck OpenApiCheck::load()
{
    // A file that cannot be opened leaves the text empty, and parse() throws on that. A wrong path
    // thus stops the test instead of giving a checker without operations.
    std::ifstream in{FERNWICK_OPENAPI_PATH};
    std::stringstream text;
    text << in.rdbuf();
    return OpenApiCheck{nlohmann::json::parse(text.str())};
}

bool OpenApiCheck::has_operation(const std::string &method, const std::string &path_template) const
{
    // The method must be spelled as the document's key, which OpenAPI writes in lower case. The
    // path is tested first because indexing a const JSON object needs the key to exist.
    const auto &paths = m_document["paths"];
    return paths.contains(path_template) && paths[path_template].contains(method);
}

// Follows references until a schema without $ref is reached, and returns a reference to it rather
// than a copy. A schema without $ref comes back as passed in, so the caller must keep it alive.
const nlohmann::json &OpenApiCheck::resolve(const nlohmann::json &schema) const
{
    if (!schema.is_object() || !schema.contains("$ref"))
        return schema;
    // Only the last segment counts: "#/components/schemas/Session" looks up "Session". The name
    // must exist under components/schemas.
    const std::string ref = schema["$ref"];
    const auto name = ref.substr(ref.find_last_of('/') + 1);
    return resolve(m_document["components"]["schemas"][name]);
}

std::string OpenApiCheck::check_schema(const nlohmann::json &raw_schema, const nlohmann::json &value,
                                       const std::string &where) const
{
    const auto &schema = resolve(raw_schema);
    // An empty schema, or one that is not an object, sets no conditions, so any value passes.
    if (!schema.is_object() || schema.empty())
        return {};
    // A schema with oneOf is settled inside this block, since both ways through it return.
    if (schema.contains("oneOf")) {
        // With a discriminator one variant is picked by the value's own tag, so the reported
        // problem concerns the intended variant and not its siblings. A value tagged "tool" is
        // checked against the variant whose property has the const "tool" or lists it in its enum.
        if (schema.contains("discriminator") && value.is_object()) {
            const std::string property = schema["discriminator"]["propertyName"];
            if (!value.contains(property))
                return where + ": missing discriminator `" + property + "`";
            for (const auto &option : schema["oneOf"]) {
                const auto &resolved = resolve(option);
                const auto &declared = resolved["properties"][property];
                if ((declared.contains("const") && declared["const"] == value[property]) ||
                    (declared.contains("enum") && std::find(declared["enum"].begin(), declared["enum"].end(),
                                                            value[property]) != declared["enum"].end()))
                    return check_schema(resolved, value, where);
            }
            return where + ": no variant for " + property + " = " + value[property].dump();
        }
        // No variant fits: say why each does not, so a missing field is named.
        std::string problems;
        // The first variant that fits is enough. The problems gathered so far are then dropped.
        for (const auto &option : schema["oneOf"]) {
            auto problem = check_schema(option, value, where);
            if (problem.empty())
                return {};
            problems += (problems.empty() ? "" : "; ") + problem;
        }
        return where + ": matches no variant (" + problems + ")";
    }
    if (schema.contains("type")) {
        const auto &type = schema["type"];
        // A name not listed here counts as a match, so an unknown type does not fail the answer.
        // For "integer" the stored form decides: 2 passes, 2.0 does not.
        auto is = [&](const std::string &name) {
            if (name == "object")
                return value.is_object();
            if (name == "array")
                return value.is_array();
            if (name == "string")
                return value.is_string();
            if (name == "integer")
                return value.is_number_integer();
            if (name == "number")
                return value.is_number();
            if (name == "boolean")
                return value.is_boolean();
            if (name == "null")
                return value.is_null();
            return true;
        };
        bool ok = false;
        // A list such as ["string", "null"] is met when one of its names fits.
        if (type.is_array()) {
            for (const auto &name : type)
                ok = ok || is(name);
        } else {
            ok = is(type);
        }
        if (!ok)
            return where + ": expected " + type.dump() + ", got " + value.dump().substr(0, 80);
    }
    if (schema.contains("const") && schema["const"] != value)
        return where + ": expected " + schema["const"].dump();
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return where + ": " + value.dump() + " not in " + schema["enum"].dump();
    if (value.is_object()) {
        // Required fields are looked for first, so a missing one is reported before any problem
        // inside the fields that are present.
        for (const auto &field : schema.value("required", nlohmann::json::array()))
            if (!value.contains(field.get<std::string>()))
                return where + ": missing required `" + field.get<std::string>() + "`";
        const auto properties = schema.value("properties", nlohmann::json::object());
        for (const auto &[key, member] : value.items()) {
            // The order matters: a named property wins over the map schema, and the closed-record
            // test comes last. That test reads additionalProperties as a bool, which would throw
            // for an object, and the branch before it has already taken that case.
            if (properties.contains(key)) {
                auto problem = check_schema(properties[key], member, where + "." + key);
                if (!problem.empty())
                    return problem;
            } else if (schema.contains("additionalProperties") && schema["additionalProperties"].is_object()) {
                auto problem = check_schema(schema["additionalProperties"], member, where + "." + key);
                if (!problem.empty())
                    return problem;
            } else if (schema.value("additionalProperties", false) != true && schema.contains("properties")) {
                // A record with named fields is closed unless it says otherwise, so a field the
                // engine starts sending fails here until the document describes it.
                return where + ": `" + key + "` is not in the document";
            }
        }
    }
    if (value.is_array() && schema.contains("items")) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The index goes into the place, so a problem in the third item is reported under
            // "[2]".
            auto problem = check_schema(schema["items"], value[i], where + "[" + std::to_string(i) + "]");
            if (!problem.empty())
                return problem;
        }
    }
    return {};
}

const nlohmann::json *OpenApiCheck::response_for(const std::string &method, const std::string &path_template,
                                                 int status, std::string &problem) const
{
    if (!has_operation(method, path_template)) {
        problem = "operation " + method + " " + path_template + " is not in the document";
        return nullptr;
    }
    const auto &responses = m_document["paths"][path_template][method]["responses"];
    // Status 404 tries "404", "4XX" and then "default". Status 204 tries "204" and "2XX" and stops
    // there, because "default" is accepted only from 400 up; an undocumented success is thus
    // reported and not hidden by the error entry.
    auto key = std::to_string(status);
    if (!responses.contains(key))
        key = std::string(1, key[0]) + "XX";
    if (!responses.contains(key) && status >= 400)
        key = "default";
    if (!responses.contains(key)) {
        problem = "status " + std::to_string(status) + " is not documented for " + method + " " + path_template;
        return nullptr;
    }
    // Points into the document held by this object, so it is valid as long as the checker is.
    return &responses[key];
}

std::string OpenApiCheck::check(const std::string &method, const std::string &path_template, int status,
                                const nlohmann::json &body) const
{
    std::string problem;
    const auto *response = response_for(method, path_template, status, problem);
    if (!response)
        return problem;
    // No JSON schema is documented for this status, so there is nothing to hold the body against.
    if (!response->contains("content") || !(*response)["content"].contains("application/json"))
        return {};
    return check_schema((*response)["content"]["application/json"]["schema"], body, method + " " + path_template);
}

std::string OpenApiCheck::check_answer(const std::string &method, const std::string &path_template, int status,
                                       const std::string &content_type, const std::string &body) const
{
    std::string problem;
    const auto *response = response_for(method, path_template, status, problem);
    if (!response)
        return problem;
    // Parameters are cut off: "application/json; charset=utf-8" becomes "application/json".
    // Without a semicolon find() gives npos and the whole text is kept.
    const auto media = content_type.substr(0, content_type.find(';'));
    const auto content = response->value("content", nlohmann::json::object());
    if (!content.contains(media))
        return method + " " + path_template + " " + std::to_string(status) + ": answered " + media + ", documented " +
               content.dump().substr(0, 120);
    // For other media types the match of the type itself is the whole check.
    if (media != "application/json")
        return {};
    // The last argument turns exceptions off, so a malformed body becomes a reported problem
    // instead of ending the test.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return method + " " + path_template + ": the answer is not JSON";
    return check_schema(content[media]["schema"], value, method + " " + path_template);
}

}  // namespace fernwick::testing
