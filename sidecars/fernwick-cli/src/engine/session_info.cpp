#include "engine/session_info.hpp"

#include <set>

namespace fernwick::records {
namespace {

// Objects the engine owns whole: a change replaces them, and their empty fields stay absent.
const std::set<std::string> owned_objects{"share", "revert", "summary"};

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

// Writes into `record` the fields whose value went from `before` to `after`: null takes a field
// away, the `time` object is updated member by member, any other value replaces the stored one.
void write_changes(nlohmann::json &record, const nlohmann::json &before, const nlohmann::json &after)
{
    for (const auto &[key, value] : after.items()) {
        const auto old = before.contains(key) ? before[key] : nlohmann::json();
        if (value == old)
            continue;
        if (value.is_null()) {
            record.erase(key);
        } else if (key == "time" && value.is_object()) {
            auto &slot = record[key];
            if (!slot.is_object())
                slot = nlohmann::json::object();
            write_changes(slot, old.is_object() ? old : nlohmann::json::object(), value);
        } else if (owned_objects.count(key)) {
            record[key] = without_nulls(value);
        } else {
            record[key] = value;
        }
    }
}

}  // namespace

SessionInfo read_session(const nlohmann::json &record)
{
    auto info = record.get<SessionInfo>();
    info.stored = record;
    return info;
}

nlohmann::json session_record(const SessionInfo &info)
{
    const bool known = info.stored.is_object();
    auto record = known ? info.stored : nlohmann::json::object();
    const auto before = known ? nlohmann::json(info.stored.get<SessionInfo>()) : nlohmann::json::object();
    write_changes(record, before, nlohmann::json(info));
    return record;
}

}  // namespace fernwick::records
