#pragma once

// The stored message and part records as structs. They are read once where they come in (the store,
// a request body) and written back once (message_record, part_record); the engine reads fields, not
// keys. As for the session record, fields the engine does not know and fields left absent stay as
// they were stored.

#include "engine/json_optional.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernwick::records {

struct TokenCache {
    std::int64_t read{0};
    std::int64_t write{0};
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TokenCache, read, write)

struct Tokens {
    std::int64_t input{0};
    std::int64_t output{0};
    std::int64_t reasoning{0};
    TokenCache cache;

    std::int64_t total() const { return input + output + reasoning + cache.read + cache.write; }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Tokens, input, output, reasoning, cache)

struct MessageTime {
    std::int64_t created{0};
    std::optional<std::int64_t> completed;  // set when an assistant message ends
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MessageTime, created, completed)

// The model a user message asked for.
struct MessageModel {
    std::string providerID;
    std::string modelID;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MessageModel, providerID, modelID)

struct MessagePath {
    std::string cwd;
    std::string root;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MessagePath, cwd, root)

// A message's header, user or assistant; the fields of the other role stay empty.
struct MessageInfo {
    std::string id;
    std::string sessionID;
    std::string role;
    MessageTime time;
    std::optional<std::string> parentID;  // assistant: the user message it answers
    std::optional<std::string> agent;
    std::optional<MessageModel> model;  // user
    std::optional<std::string> system;  // user
    std::optional<std::string> variant;
    nlohmann::json tools;  // user: tool name -> offered
    std::optional<std::string> modelID;
    std::optional<std::string> providerID;
    std::optional<std::string> mode;
    std::optional<MessagePath> path;
    nlohmann::json summary;  // assistant: true for a compaction summary; user: the turn's summary object
    nlohmann::json cost;     // a number, kept as it was written (an integer stays one)
    std::optional<Tokens> tokens;
    nlohmann::json error;  // {name, data: {message, ...}}; null while there is none
    std::optional<std::string> finish;

    nlohmann::json stored;  // the record as it was read; null for a new message

    bool is_assistant() const { return role == "assistant"; }
    bool is_user() const { return role == "user"; }
    bool has_error() const { return !error.is_null(); }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MessageInfo, id, sessionID, role, time, parentID, agent, model, system,
                                                variant, tools, modelID, providerID, mode, path, summary, cost, tokens,
                                                error, finish)

struct PartTime {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<std::int64_t> compacted;  // a tool output left out of later model calls
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PartTime, start, end, compacted)

// A tool call's state: pending (raw), running (title, metadata), completed (output, title,
// metadata, attachments) or error (error).
struct ToolState {
    std::string status;
    nlohmann::json input;
    std::optional<std::string> raw;
    std::optional<std::string> output;
    std::optional<std::string> title;
    std::optional<std::string> error;
    nlohmann::json metadata;
    std::optional<PartTime> time;
    nlohmann::json attachments;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ToolState, status, input, raw, output, title, error, metadata, time,
                                                attachments)

// A part of a message. The fields of text, reasoning, tool and step parts are read here; those of
// the other kinds stay in `stored` as they were, and are read through their own structs below.
struct Part {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type;
    std::optional<std::string> text;  // text, reasoning
    std::optional<bool> synthetic;    // text
    std::optional<bool> ignored;      // text
    std::optional<PartTime> time;     // text, reasoning
    nlohmann::json metadata;
    std::optional<std::string> callID;    // tool
    std::optional<std::string> tool;      // tool
    std::optional<ToolState> state;       // tool
    std::optional<std::string> snapshot;  // step-start, step-finish
    std::optional<std::string> reason;    // step-finish
    nlohmann::json cost;                  // step-finish; a number, kept as it was written
    std::optional<Tokens> tokens;         // step-finish

    nlohmann::json stored;  // the record as it was read; null for a new part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Part, id, sessionID, messageID, type, text, synthetic, ignored, time,
                                                metadata, callID, tool, state, snapshot, reason, cost, tokens)

// The stretch of a prompt's text that named a file or an agent.
struct PartSourceText {
    std::string value;
    std::int64_t start{0};
    std::int64_t end{0};
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PartSourceText, value, start, end)

// What a file part was attached from: a file, or a symbol in one.
struct FilePartSource {
    std::string type;  // "file" or "symbol"
    std::string path;
    std::optional<PartSourceText> text;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FilePartSource, type, path, text)

// A file given with a prompt: a file:// address (a folder, or lines of a file with ?start=&end=)
// or a data: URL.
struct FilePart {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type{"file"};
    std::string mime;
    std::string url;
    std::optional<std::string> filename;
    std::optional<FilePartSource> source;

    nlohmann::json stored;  // the record as it was read; null for a new part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FilePart, id, sessionID, messageID, type, mime, url, filename, source)

// The files a step changed, between the work-tree snapshots before (`from`) and after it (`hash`).
struct PatchPart {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type{"patch"};
    std::optional<std::string> from;
    std::string hash;
    nlohmann::json files;  // paths; a client may have written one that is not a string (see paths())

    // The paths of `files` that are strings.
    std::vector<std::string> paths() const;

    nlohmann::json stored;  // the record as it was read; null for a new part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PatchPart, id, sessionID, messageID, type, from, hash, files)

// A prompt's request that an agent take it on.
struct AgentPart {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type{"agent"};
    std::string name;
    std::optional<PartSourceText> source;

    nlohmann::json stored;  // the record as it was read; null for a new part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AgentPart, id, sessionID, messageID, type, name, source)

// A job a prompt hands to a subagent.
struct SubtaskPart {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type{"subtask"};
    std::string prompt;
    std::string description;
    std::string agent;

    nlohmann::json stored;  // the record as it was read; null for a new part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SubtaskPart, id, sessionID, messageID, type, prompt, description, agent)

// A request to summarise the conversation so far; `automatic` when the engine made it on its own.
struct CompactionPart {
    std::string id;
    std::string sessionID;
    std::string messageID;
    std::string type{"compaction"};
    bool automatic{false};  // stored as "auto"

    nlohmann::json stored;  // the record as it was read; null for a new part
};
void to_json(nlohmann::json &out, const CompactionPart &part);
void from_json(const nlohmann::json &in, CompactionPart &part);

// A new assistant message answering `parent_id` in `agent`'s mode, created now, with no cost or
// tokens yet.
MessageInfo new_assistant(const std::string &session_id, const std::string &parent_id, const std::string &provider_id,
                          const std::string &model_id, const std::string &agent, MessagePath path);

// Whether the stored record's field `key` is the string `value`, checked in place without reading
// the record into its struct (for the scans over a whole history, where that read is most of the cost).
bool field_is(const nlohmann::json &record, std::string_view key, std::string_view value);

// Read a stored or given record; a field of the wrong type throws nlohmann::json::exception (a
// request body is read through routes::read_body, which turns that into one 400).
MessageInfo read_message(const nlohmann::json &record);
Part read_part(const nlohmann::json &record);
FilePart read_file_part(const nlohmann::json &record);
PatchPart read_patch_part(const nlohmann::json &record);
AgentPart read_agent_part(const nlohmann::json &record);
SubtaskPart read_subtask_part(const nlohmann::json &record);
CompactionPart read_compaction_part(const nlohmann::json &record);
// The record to store: as read, with the fields that changed since written in.
nlohmann::json message_record(const MessageInfo &info);
nlohmann::json part_record(const Part &part);
nlohmann::json part_record(const FilePart &part);
nlohmann::json part_record(const PatchPart &part);
nlohmann::json part_record(const AgentPart &part);
nlohmann::json part_record(const SubtaskPart &part);
nlohmann::json part_record(const CompactionPart &part);

}  // namespace fernwick::records
