/*
 * Turns JSON text into an IMGatewayStatus and back. Reading first parses the body with a callback
 * that rejects repeated keys, then walks platform_names and fills the struct through platform_of;
 * writing walks the same array, so a platform's index ties its name to its field. One bad platform
 * ends the whole read with nullopt, so a partly filled status is never returned.
 */
#include "im/status.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::im {

namespace {

using nlohmann::json;

// Thrown out of the parse callback to stop at once; it does not derive from json::exception, hence
// its own catch clause.
struct DuplicateKey {};

// Parses one JSON value with nothing but white space around it; a key repeated inside one
// object makes the parse fail, where the plain reader would keep the last value.
std::optional<json> parse_without_duplicates(std::string_view body)
{
    // One set of seen keys per object still open, innermost last. The same key may therefore recur
    // at another depth: {"a":{"a":1}} passes, while {"a":1,"a":2} throws at the second key.
    std::vector<std::set<std::string>> open_objects;
    auto watch = [&open_objects](int, json::parse_event_t event, json &parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
                throw DuplicateKey{};
            break;
        default:
            break;
        }
        // Keeps the parsed value; returning false would drop it from the result.
        return true;
    };
    try {
        return json::parse(body.begin(), body.end(), watch);
    } catch (const DuplicateKey &) {
        return std::nullopt;
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

// Null clears the text and still counts as success. False means a value of another type, and then
// `out` is left untouched.
bool read_text(const json &value, std::optional<std::string> &out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string())
        return false;
    out = value.get<std::string>();
    return true;
}

std::optional<PlatformStatus> read_platform(const json &value)
{
    PlatformStatus status;
    // Positional form, exactly three long: [true,"x",null] gives connected, started_at "x" and no
    // last_error.
    if (value.is_array()) {
        if (value.size() != 3 || !value[0].is_boolean())
            return std::nullopt;
        status.connected = value[0].get<bool>();
        if (!read_text(value[1], status.started_at) || !read_text(value[2], status.last_error))
            return std::nullopt;
        return status;
    }
    if (!value.is_object())
        return std::nullopt;
    auto connected = value.find("connected");
    if (connected == value.end() || !connected->is_boolean())
        return std::nullopt;
    status.connected = connected->get<bool>();
    // An absent key passes and leaves the text empty, just as null does; only `connected` is
    // required in the object form.
    if (auto it = value.find("started_at"); it != value.end() && !read_text(*it, status.started_at))
        return std::nullopt;
    if (auto it = value.find("last_error"); it != value.end() && !read_text(*it, status.last_error))
        return std::nullopt;
    return status;
}

void write_text(std::string &out, const std::optional<std::string> &text)
{
    // Going through json adds the quotes and escapes, so a quote inside the text cannot end the
    // string early.
    out += text ? json(*text).dump() : std::string{"null"};
}

}  // namespace

bool is_known_platform(std::string_view name)
{
    for (auto known : platform_names)
        if (known == name)
            return true;
    return false;
}

PlatformStatus &platform_of(IMGatewayStatus &status, std::size_t index)
{
    // Must keep the order of platform_names: index 2 is telegram in both. The index is not
    // checked, so callers stay below the array's size.
    PlatformStatus *fields[] = {&status.dingtalk, &status.feishu, &status.telegram,
                                &status.discord,  &status.nim,    &status.weixin};
    return *fields[index];
}

const PlatformStatus &platform_of(const IMGatewayStatus &status, std::size_t index)
{
    // The cast only lets both overloads share one table; nothing is written, and the result is
    // const again.
    return platform_of(const_cast<IMGatewayStatus &>(status), index);
}

std::optional<IMGatewayStatus> read_status(std::string_view body)
{
    auto value = parse_without_duplicates(body);
    if (!value)
        return std::nullopt;
    IMGatewayStatus status;
    if (value->is_array()) {
        if (value->size() != platform_names.size())
            return std::nullopt;
        // Each element may itself be an array or an object, since read_platform accepts both.
        for (std::size_t i = 0; i < platform_names.size(); ++i) {
            auto platform = read_platform((*value)[i]);
            if (!platform)
                return std::nullopt;
            platform_of(status, i) = std::move(*platform);
        }
        return status;
    }
    if (!value->is_object())
        return std::nullopt;
    for (std::size_t i = 0; i < platform_names.size(); ++i) {
        auto it = value->find(std::string{platform_names[i]});
        if (it == value->end())
            return std::nullopt;
        auto platform = read_platform(*it);
        if (!platform)
            return std::nullopt;
        platform_of(status, i) = std::move(*platform);
    }
    return status;
}

std::string write_status(const IMGatewayStatus &status)
{
    std::string out = "{";
    for (std::size_t i = 0; i < platform_names.size(); ++i) {
        const auto &platform = platform_of(status, i);
        if (i > 0)
            out += ',';
        out += '"';
        // Written without escaping, which holds while the names are plain letters.
        out += platform_names[i];
        out += "\":{\"connected\":";
        out += platform.connected ? "true" : "false";
        out += ",\"started_at\":";
        write_text(out, platform.started_at);
        out += ",\"last_error\":";
        write_text(out, platform.last_error);
        out += '}';
    }
    out += '}';
    return out;
}

}  // namespace velmor::im
