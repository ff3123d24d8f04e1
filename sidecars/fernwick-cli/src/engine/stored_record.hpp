#pragma once

// Writing a record struct back over the JSON it was read from: only the fields that changed are
// written, so fields the engine does not know, and fields left absent, stay as stored.

#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace fernwick::records {

// How a record's members are written back. Fields not named here are one value, replaced whole.
struct RecordShape {
    // Paths ("time", "tokens.cache") of struct members written member by member, so that members
    // the engine does not know stay.
    std::set<std::string> structs;
    // Objects the engine owns whole: a change replaces them, and their null members stay absent.
    std::set<std::string> owned;
};

// Writes into `record` the fields whose value went from `before` to `after`: null takes a field
// away, the rest as `shape` says.
void write_changes(nlohmann::json &record, const nlohmann::json &before, const nlohmann::json &after,
                   const RecordShape &shape, const std::string &prefix = {});

// A record struct read from its stored JSON, which it keeps for writing back.
template <typename T>
T read_record(const nlohmann::json &record)
{
    auto value = record.get<T>();
    value.stored = record;
    return value;
}

// The stored record of `value` (a struct with a `stored` member holding the JSON it was read from)
// with its changes written in.
template <typename T>
nlohmann::json record_of(const T &value, const RecordShape &shape)
{
    const bool known = value.stored.is_object();
    auto record = known ? value.stored : nlohmann::json::object();
    const auto before = known ? nlohmann::json(value.stored.template get<T>()) : nlohmann::json::object();
    write_changes(record, before, nlohmann::json(value), shape);
    return record;
}

}  // namespace fernwick::records
