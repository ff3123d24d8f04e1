#include "engine/message_info.hpp"

#include "engine/clock.hpp"
#include "engine/ids.hpp"
#include "engine/stored_record.hpp"

namespace fernwick::records {
namespace {

// The members that are structs of their own: a change to them is written member by member, so the
// members the engine does not know stay. Every other field is one value, replaced whole.
const RecordShape message_shape{{"time", "model", "path", "tokens", "tokens.cache"}, {}};
const RecordShape part_shape{{"time", "state", "state.time", "tokens", "tokens.cache"}, {}};

}  // namespace

bool field_is(const nlohmann::json &record, std::string_view key, std::string_view value)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_string() && found->get_ref<const std::string &>() == value;
}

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

MessageInfo new_assistant(const std::string &session_id, const std::string &parent_id, const std::string &provider_id,
                          const std::string &model_id, const std::string &agent, MessagePath path)
{
    MessageInfo assistant;
    assistant.id = ids::make("msg");
    assistant.sessionID = session_id;
    assistant.role = "assistant";
    assistant.parentID = parent_id;
    assistant.time.created = clock::now_ms();
    assistant.modelID = model_id;
    assistant.providerID = provider_id;
    assistant.mode = agent;
    assistant.agent = agent;
    assistant.path = std::move(path);
    assistant.cost = 0;
    assistant.tokens = Tokens{};
    return assistant;
}

}  // namespace fernwick::records
