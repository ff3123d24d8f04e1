/*
 * Compares two JSON forms of a record member by member and writes just the differences into the
 * stored one, descending into nested structs with a growing dotted path.
 */
#include "engine/stored_record.hpp"

namespace fernwick::records {
namespace {

// A value without its null members, at every depth.
nlohmann::json without_nulls(const nlohmann::json &value)
{
    if (!value.is_object())
        return value;
    nlohmann::json out = nlohmann::json::object();
    for (const auto &[key, member] : value.items())
        if (!member.is_null())
            out[key] = without_nulls(member);
    return out;
}

}  // namespace

void write_changes(nlohmann::json &record, const nlohmann::json &before, const nlohmann::json &after,
                   const RecordShape &shape, const std::string &prefix)
{
    // Members found in `before` alone are not visited, so a field is removed by an explicit null
    // in `after`, not by being missing there.
    for (const auto &[key, value] : after.items()) {
        // A key missing from `before` reads as null, so null against missing is no change.
        const auto old = before.contains(key) ? before[key] : nlohmann::json();
        if (value == old)
            continue;
        const auto path = prefix + key;
        if (value.is_null()) {
            record.erase(key);
        } else if (value.is_object() && shape.structs.count(path)) {
            auto &slot = record[key];
            if (!slot.is_object())
                slot = nlohmann::json::object();
            write_changes(slot, old.is_object() ? old : nlohmann::json::object(), value, shape, path + ".");
        } else if (shape.owned.count(path)) {
            record[key] = without_nulls(value);
        } else {
            record[key] = value;
        }
    }
}

}  // namespace fernwick::records
