#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace fernwick::testing {

// Checks a JSON answer against the OpenAPI document's schema for one operation and status:
// required fields present, declared primitive types matching and no field the document does not
// name (a schema with `properties` is closed unless it sets `additionalProperties`), through $ref,
// oneOf (by discriminator), arrays and maps. Returns the first problem found, empty when it conforms.
class OpenApiCheck {
public:
    explicit OpenApiCheck(nlohmann::json document) : m_document(std::move(document)) {}
    static OpenApiCheck load();

    bool has_operation(const std::string &method, const std::string &path_template) const;
    std::string check(const std::string &method, const std::string &path_template, int status,
                      const nlohmann::json &body) const;
    // As check(), for an answer that may be text: its media type must be one the document names
    // for that status, and a JSON answer must also match the schema.
    std::string check_answer(const std::string &method, const std::string &path_template, int status,
                             const std::string &content_type, const std::string &body) const;
    std::string check_schema(const nlohmann::json &schema, const nlohmann::json &value, const std::string &where) const;
    const nlohmann::json &document() const { return m_document; }

private:
    // The documented response for a status (exact, then "4XX", then "default"), or null with the
    // problem in `problem`.
    const nlohmann::json *response_for(const std::string &method, const std::string &path_template, int status,
                                       std::string &problem) const;
    const nlohmann::json &resolve(const nlohmann::json &schema) const;
    nlohmann::json m_document;
};

}  // namespace fernwick::testing
