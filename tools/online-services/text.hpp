#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace online_services {

std::string trim(std::string_view text);
// Characters of a UTF-8 text (code points), as a person counts them.
std::size_t character_count(std::string_view text);
std::optional<std::int64_t> parse_whole_number(std::string_view text);
std::string lower_ascii(std::string_view text);
bool contains_ignoring_case(std::string_view text, std::string_view part);
std::string html_escape(std::string_view text);

}  // namespace online_services
