/*
 * Turns stored JSON records into the structs of the header and back. Each kind of part has a
 * reading function and a part_record overload, and the overload pairs the struct with a shape that
 * names its nested structs, so a write can merge into the record as it was read. The compaction
 * part has hand-written conversions, because its JSON key cannot be a member name. New assistant
 * messages start here too, with no stored record behind them.
 */
#include "engine/message_info.hpp"

#include "engine/clock.hpp"
#include "engine/ids.hpp"
#include "engine/stored_record.hpp"

namespace fernwick::records {
namespace {

// The members that are structs of their own: a change to them is written member by member, so the
// members the engine does not know stay. Every other field is one value, replaced whole.
const RecordShape message_shape{{"time", "model", "path", "tokens", "tokens.cache"}, {}};
// A nested struct is listed by its dotted path at each level. One added to Part needs its path
// here, or a change in it replaces the whole object and loses its unknown members.
const RecordShape part_shape{{"time", "state", "state.time", "tokens", "tokens.cache"}, {}};
const RecordShape file_part_shape{{"source", "source.text"}, {}};
// One level is enough: an agent's source is itself the text stretch, while a file's source holds
// one.
const RecordShape agent_part_shape{{"source"}, {}};
// For parts without nested structs: patch, subtask and compaction.
const RecordShape flat_part_shape{{}, {}};

}  // namespace

bool field_is(const nlohmann::json &record, std::string_view key, std::string_view value)
{
    // find() gives end() for a missing key and for a record that is no object, so both answer
    // false, as does a value that is not a string.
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

FilePart read_file_part(const nlohmann::json &record)
{
    return read_record<FilePart>(record);
}

PatchPart read_patch_part(const nlohmann::json &record)
{
    return read_record<PatchPart>(record);
}

AgentPart read_agent_part(const nlohmann::json &record)
{
    return read_record<AgentPart>(record);
}

SubtaskPart read_subtask_part(const nlohmann::json &record)
{
    return read_record<SubtaskPart>(record);
}

CompactionPart read_compaction_part(const nlohmann::json &record)
{
    return read_record<CompactionPart>(record);
}

nlohmann::json message_record(const MessageInfo &info)
{
    return record_of(info, message_shape);
}

// The overload follows the struct's static type, not its `type` field; a file part read as a plain
// Part is written back as a Part.
nlohmann::json part_record(const Part &part)
{
    return record_of(part, part_shape);
}

nlohmann::json part_record(const FilePart &part)
{
    return record_of(part, file_part_shape);
}

nlohmann::json part_record(const PatchPart &part)
{
    return record_of(part, flat_part_shape);
}

nlohmann::json part_record(const AgentPart &part)
{
    return record_of(part, agent_part_shape);
}

nlohmann::json part_record(const SubtaskPart &part)
{
    return record_of(part, flat_part_shape);
}

nlohmann::json part_record(const CompactionPart &part)
{
    return record_of(part, flat_part_shape);
}

std::vector<std::string> PatchPart::paths() const
{
    // Keeps the order and skips what is not a string: ["a.cpp", 3, "b.cpp"] gives two paths. A
    // `files` that is no array gives none.
    std::vector<std::string> out;
    if (files.is_array())
        for (const auto &file : files)
            if (file.is_string())
                out.push_back(file.get<std::string>());
    return out;
}

// "auto" is a word of C++, so the flag has a name of its own in the struct.
void to_json(nlohmann::json &out, const CompactionPart &part)
{
    // `stored` is left out, since it is the engine's copy and not a field of the record.
    out = {{"id", part.id},
           {"sessionID", part.sessionID},
           {"messageID", part.messageID},
           {"type", part.type},
           {"auto", part.automatic}};
}

void from_json(const nlohmann::json &in, CompactionPart &part)
{
    // Supplies the defaults for absent keys, so a record without a type reads as "compaction". A
    // key that is present with the wrong type throws.
    const CompactionPart absent;
    part.id = in.value("id", absent.id);
    part.sessionID = in.value("sessionID", absent.sessionID);
    part.messageID = in.value("messageID", absent.messageID);
    part.type = in.value("type", absent.type);
    part.automatic = in.value("auto", absent.automatic);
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
    // Set to the number 0, because a default JSON value would be null; likewise the tokens are
    // present with zeros and not absent. The completion time, finish and error stay unset.
    assistant.cost = 0;
    assistant.tokens = Tokens{};
    return assistant;
}

}  // namespace fernwick::records
