#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace fernwick::testing {

// Checks a JSON answer against the OpenAPI document's schema for one operation and status:
// required fields present and declared primitive types matching, through $ref, oneOf (by
// discriminator), arrays and maps. Returns the first problem found, empty when it conforms.
class OpenApiCheck {
public:
    explicit OpenApiCheck(nlohmann::json document) : m_document(std::move(document)) {}
    static OpenApiCheck load();

    bool has_operation(const std::string &method, const std::string &path_template) const;
    std::string check(const std::string &method, const std::string &path_template, int status,
                      const nlohmann::json &body) const;
    std::string check_schema(const nlohmann::json &schema, const nlohmann::json &value, const std::string &where) const;
    const nlohmann::json &document() const { return m_document; }

private:
    const nlohmann::json &resolve(const nlohmann::json &schema) const;
    nlohmann::json m_document;
};

}  // namespace fernwick::testing
