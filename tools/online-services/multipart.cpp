/*
 * Splits a multipart/form-data body into its parts. The boundary is taken from the content type,
 * then the body is walked from delimiter to delimiter, with the part headers read through the
 * parameter helper and the bytes between copied out. Parsing succeeds only on reaching the closing
 * delimiter; otherwise the parts found so far are discarded and nullopt is returned.
 */
#include "multipart.hpp"

#include "text.hpp"

namespace online_services {
namespace {

// The value of `key="..."` or `key=...` inside a header value.
std::string parameter(std::string_view header, std::string_view key)
{
    // Lower-casing keeps the length, so a position found in this copy also fits the original, from
    // which the value is cut with its case intact.
    const std::string lower = lower_ascii(header);
    std::size_t at = 0;
    while ((at = lower.find(lower_ascii(key) + "=", at)) != std::string::npos) {
        // The key must start a parameter. Searching for "name" also hits the end of "filename=",
        // where the preceding "e" rules it out.
        if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ') {
            ++at;
            continue;
        }
        auto value = header.substr(at + key.size() + 1);
        if (!value.empty() && value.front() == '"') {
            // A quoted value may contain ";". If the closing quote is absent, the rest of the
            // header is taken.
            const auto close = value.find('"', 1);
            return std::string{value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)};
        }
        return trim(value.substr(0, value.find(';')));
    }
    return {};
}

}  // namespace

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body)
{
    if (lower_ascii(content_type).rfind("multipart/form-data", 0) != 0)
        return std::nullopt;
    const std::string boundary = parameter(content_type, "boundary");
    if (boundary.empty())
        return std::nullopt;
    const std::string delimiter = "--" + boundary;
    std::vector<FormPart> parts;
    // Text ahead of the first delimiter is skipped.
    auto at = body.find(delimiter);
    if (at == std::string_view::npos)
        return std::nullopt;
    while (true) {
        // At the top of each pass the position is on the first dash of a delimiter. "--" right
        // after it marks the end of the body, and what follows is ignored.
        at += delimiter.size();
        if (body.substr(at, 2) == "--")
            return parts;
        if (body.substr(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
        const auto head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos)
            return std::nullopt;
        FormPart part;
        auto head = body.substr(at, head_end - at);
        while (!head.empty()) {
            const auto line_end = head.find("\r\n");
            const auto line = head.substr(0, line_end);
            head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            const auto name = lower_ascii(trim(line.substr(0, colon)));
            const auto value = line.substr(colon + 1);
            if (name == "content-disposition") {
                part.name = parameter(value, "name");
                part.filename = parameter(value, "filename");
            } else if (name == "content-type") {
                part.content_type = trim(value);
            }
        }
        const auto data_start = head_end + 4;
        // The line break before a delimiter belongs to the delimiter. For "abc\r\n--X" the data is
        // the three bytes "abc", while a line break of the file's own before that is kept.
        const auto next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string_view::npos)
            return std::nullopt;
        part.data = std::string{body.substr(data_start, next - data_start)};
        parts.push_back(std::move(part));
        // Skips the two line-break bytes, which puts the position on the next delimiter as the
        // loop expects.
        at = next + 2;
    }
}

}  // namespace online_services
