#pragma once

// How the engine's structs read and write optional fields with nlohmann::json.

#include <nlohmann/json.hpp>

#include <optional>

namespace nlohmann {
// An optional field: absent or null reads as nothing, and nothing writes as null.
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json &out, const std::optional<T> &value)
    {
        if (value)
            out = *value;
        else
            out = nullptr;
    }
    static void from_json(const json &in, std::optional<T> &value)
    {
        if (in.is_null())
            value.reset();
        else
            value = in.template get<T>();
    }
};
}  // namespace nlohmann
