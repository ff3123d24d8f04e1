#pragma once

// The bodies of the main requests as structs, each read in one step where the request comes in
// (parse_body in routes/helpers.hpp). A field the body leaves out keeps the default written here.

#include "engine/json_optional.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fernwick::bodies {

// "Not given", for the fields where null has a meaning of its own.
inline nlohmann::json absent()
{
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

// POST /session
struct SessionCreate {
    std::optional<std::string> parentID;
    std::optional<std::string> title;
    nlohmann::json permission;  // a rule text or an object of rules
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionCreate, parentID, title, permission)

struct SessionTime {
    nlohmann::json archived = absent();  // null takes the mark away, a number sets it
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionTime, archived)

// PATCH /session/{sessionID}
struct SessionUpdate {
    std::optional<std::string> title;
    std::optional<SessionTime> time;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionUpdate, title, time)

struct ModelRef {
    std::optional<std::string> providerID;
    std::optional<std::string> modelID;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ModelRef, providerID, modelID)

// POST /session/{sessionID}/message and /prompt_async
struct Prompt {
    std::optional<std::string> messageID;
    std::optional<ModelRef> model;
    std::optional<std::string> agent;
    std::optional<std::string> system;
    std::optional<std::string> variant;
    std::optional<bool> noReply;
    std::optional<std::map<std::string, bool>> tools;  // tool name -> offered
    std::optional<std::vector<nlohmann::json>> parts;  // kept as given; the engine checks each part
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Prompt, messageID, model, agent, system, variant, noReply, tools, parts)

// POST /session/{sessionID}/permissions/{permissionID}
struct PermissionResponse {
    std::optional<std::string> response;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PermissionResponse, response)

// POST /permission/{requestID}/reply
struct PermissionReply {
    std::optional<std::string> reply;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PermissionReply, reply)

// POST /question/{requestID}/reply: for each question the labels chosen.
struct QuestionReply {
    std::optional<std::vector<std::vector<std::string>>> answers;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(QuestionReply, answers)

}  // namespace fernwick::bodies
