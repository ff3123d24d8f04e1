#include "engine/message_info.hpp"

#include "engine/stored_record.hpp"

namespace fernwick::records {
namespace {

// The members that are structs of their own: a change to them is written member by member, so the
// members the engine does not know stay. Every other field is one value, replaced whole.
const RecordShape message_shape{{"time", "model", "path", "tokens", "tokens.cache"}, {}};
const RecordShape part_shape{{"time", "state", "state.time", "tokens", "tokens.cache"}, {}};

}  // namespace

MessageInfo read_message(const nlohmann::json &record)
{
    return read_record<MessageInfo>(record);
}

Part read_part(const nlohmann::json &record)
{
    return read_record<Part>(record);
}

nlohmann::json message_record(const MessageInfo &info)
{
    return record_of(info, message_shape);
}

nlohmann::json part_record(const Part &part)
{
    return record_of(part, part_shape);
}

}  // namespace fernwick::records
