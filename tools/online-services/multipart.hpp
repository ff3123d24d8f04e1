#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace online_services {

struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
};

// Splits a multipart/form-data body; nullopt when the type names no boundary or the body is malformed.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace online_services
