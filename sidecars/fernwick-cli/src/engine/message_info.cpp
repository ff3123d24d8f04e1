#include "engine/message_info.hpp"

#include <set>

namespace fernwick::records {
namespace {

// The members that are structs of their own: a change to them is written member by member, so the
// members the engine does not know stay. Every other field is one value, replaced whole.
const std::set<std::string> message_structs{"time", "model", "path", "tokens", "tokens.cache"};
const std::set<std::string> part_structs{"time", "state", "state.time", "tokens", "tokens.cache"};

// Writes into `record` the fields whose value went from `before` to `after`: null takes a field
// away, a struct member is updated member by member, any other value replaces the stored one.
void write_changes(nlohmann::json &record, const nlohmann::json &before, const nlohmann::json &after,
                   const std::set<std::string> &structs, const std::string &prefix = {})
{
    for (const auto &[key, value] : after.items()) {
        const auto old = before.contains(key) ? before[key] : nlohmann::json();
        if (value == old)
            continue;
        if (value.is_null()) {
            record.erase(key);
        } else if (value.is_object() && structs.count(prefix + key)) {
            auto &slot = record[key];
            if (!slot.is_object())
                slot = nlohmann::json::object();
            write_changes(slot, old.is_object() ? old : nlohmann::json::object(), value, structs, prefix + key + ".");
        } else {
            record[key] = value;
        }
    }
}

template <typename T>
nlohmann::json record_of(const T &value, const std::set<std::string> &structs)
{
    const bool known = value.stored.is_object();
    auto record = known ? value.stored : nlohmann::json::object();
    const auto before = known ? nlohmann::json(value.stored.template get<T>()) : nlohmann::json::object();
    write_changes(record, before, nlohmann::json(value), structs);
    return record;
}

}  // namespace

MessageInfo read_message(const nlohmann::json &record)
{
    auto info = record.get<MessageInfo>();
    info.stored = record;
    return info;
}

Part read_part(const nlohmann::json &record)
{
    auto part = record.get<Part>();
    part.stored = record;
    return part;
}

nlohmann::json message_record(const MessageInfo &info)
{
    return record_of(info, message_structs);
}

nlohmann::json part_record(const Part &part)
{
    return record_of(part, part_structs);
}

}  // namespace fernwick::records
