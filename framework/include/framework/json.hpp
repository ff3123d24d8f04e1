#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace framework {
// Untyped JSON values; object keys are kept in sorted order, which is also how we write files.
using Json = nlohmann::json;

// JSON values whose objects keep their keys in the order they were added: for records the page
// receives with their fields in a declared order.
using OrderedJson = nlohmann::ordered_json;

// A Json value may carry an OrderedJson as its compact text in a byte array of this subtype; the
// page bridge writes it in its own key order (see `page_json_text` in the bridge), everything else
// sees it through `plain_json`.
inline constexpr std::uint64_t ordered_json_subtype = 0x6f;

// `value` carried inside a Json, so it reaches the page with its keys in their own order.
inline Json keep_key_order(const OrderedJson &value)
{
    auto text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), ordered_json_subtype);
}

inline bool is_key_ordered(const Json &value)
{
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == ordered_json_subtype;
}

// `value` with every carried ordered value turned back into plain Json (its keys sorted).
inline Json plain_json(const Json &value)
{
    if (is_key_ordered(value)) {
        const auto &bytes = value.get_binary();
        return Json::parse(bytes.begin(), bytes.end());
    }
    if (!value.is_structured())
        return value;
    Json copy = value;
    for (auto &child : copy)
        child = plain_json(child);
    return copy;
}

}  // namespace framework
