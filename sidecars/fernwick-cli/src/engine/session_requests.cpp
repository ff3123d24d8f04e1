// Permissions and questions a turn asks a person, and their answers.
#include "engine/sessions.hpp"

#include "engine/clock.hpp"
#include "engine/ids.hpp"

namespace fernwick {

// Decides whether a turn may use a tool, and carries requests from a running turn to a person and
// back. The asking side builds a Pending record, registers it, publishes an event and blocks in
// ask until an answer or a stop arrives; the replying side finds the same record by its id and
// answers it. Rules come first: a permission reaches a person only when its rule is neither
// "allow" nor "deny" and no earlier "always" covers it. m_mutex guards m_always and is not held
// while a turn waits.
std::string SessionEngine::permission_rule(const records::SessionInfo &session, const std::string &permission,
                                           const std::string &agent)
{
    // A rule set is either one string for every permission or an object keyed by permission. For
    // "bash", the set {"bash": {"*": "ask"}} gives "ask"; a set without "bash" gives nothing, and
    // the search goes on to the next source.
    auto pick = [&](const nlohmann::json &rules) -> std::optional<std::string> {
        if (rules.is_string())
            return rules.get<std::string>();
        if (!rules.is_object() || !rules.contains(permission))
            return std::nullopt;
        const auto &rule = rules[permission];
        if (rule.is_string())
            return rule.get<std::string>();
        if (rule.is_object() && rule.contains("*") && rule["*"].is_string())
            return rule["*"].get<std::string>();
        return std::nullopt;
    };
    // The first source with a rule wins: the session, then the agent, then the plan default, then
    // the global configuration, then the built-in defaults.
    if (auto rule = pick(session.permission))
        return *rule;
    const auto config = m_config.config();
    const auto agents = config.value("agent", nlohmann::json::object());
    if (agents.is_object() && agents.contains(agent) && agents[agent].is_object() &&
        agents[agent].contains("permission"))
        if (auto rule = pick(agents[agent]["permission"]))
            return *rule;
    // Stands between the agent's own rules and the global ones: a global "edit": "allow" does not
    // open edits to the plan agent, but the same rule under that agent's "permission" does.
    if (agent == "plan" && (permission == "edit" || permission == "bash"))
        return "deny";
    if (config.contains("permission"))
        if (auto rule = pick(config["permission"]))
            return *rule;
    // Edits and commands ask unless the configuration says otherwise; reading never asks.
    if (permission == "edit" || permission == "bash" || permission == "doom_loop")
        return "ask";
    return "allow";
}

Result<Ok> SessionEngine::ask_permission(const records::SessionInfo &session, const std::shared_ptr<Run> &run,
                                         const std::string &message_id, const std::string &call_id,
                                         const std::string &permission, const std::vector<std::string> &patterns,
                                         const nlohmann::json &metadata, const std::string &agent)
{
    const auto rule = permission_rule(session, permission, agent);
    if (rule == "allow")
        return Ok{};
    if (rule == "deny")
        return ApiError{403, "PermissionDeniedError",
                        "The user has specified a rule which prevents you from using this tool (" + permission + ")"};
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    // An "always" given in a session also holds in the child sessions of its subagents.
    std::vector<std::string> chain{session_id};
    // The size limit also ends the walk if parent ids form a loop: at most 16 sessions are looked
    // at, this one included. A parent that cannot be loaded is still in the chain but is its last
    // entry.
    for (auto parent = session.parentID.value_or(""); !parent.empty() && chain.size() < 16;) {
        chain.push_back(parent);
        auto above = load_session(parent);
        parent = above ? above->parentID.value_or("") : "";
    }
    {
        std::lock_guard lock{m_mutex};
        for (const auto &id : chain)
            if (m_always[id].count(permission))
                return Ok{};
    }
    auto pending = std::make_shared<Pending>();
    pending->kind = "permission";
    pending->session_id = session_id;
    pending->directory = directory;
    pending->request = {
        {"id", ids::make("per")},
        {"sessionID", session_id},
        {"permission", permission},
        {"patterns", patterns},
        {"always", nlohmann::json::array({"*"})},
        {"metadata", metadata},
        {"tool", {{"messageID", message_id}, {"callID", call_id}}},
        {"time", {{"created", clock::now_ms()}}},
    };
    // A request that comes from no tool call must not point clients at one.
    if (call_id.empty())
        pending->request.erase("tool");
    const std::string request_id = pending->request["id"];
    auto answer = ask(pending, run, "permission.asked");
    // Covers a run stopped during the wait as well as a request that could not be registered. No
    // reply event is published here, because ask has already sent the closing one for a stopped
    // wait.
    if (!answer)
        return ApiError{499, "MessageAbortedError", "Aborted while waiting for permission"};
    const std::string response = answer->get<std::string>();
    m_bus.publish(directory, "permission.replied",
                  {{"sessionID", session_id}, {"requestID", request_id}, {"reply", response}});
    if (response == "reject")
        return ApiError{403, "PermissionRejectedError", "The user rejected permission to use this specific tool call."};
    // Kept under the asking session, not its parents: its child sessions find it through their
    // chain, while its parent and siblings go on asking. "once" stores nothing and lets just this
    // call through.
    if (response == "always") {
        std::lock_guard lock{m_mutex};
        m_always[session_id].insert(permission);
    }
    return Ok{};
}

Result<nlohmann::json> SessionEngine::ask_questions(const records::SessionInfo &session,
                                                    const std::shared_ptr<Run> &run, const std::string &message_id,
                                                    const std::string &call_id, const nlohmann::json &questions)
{
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    auto pending = std::make_shared<Pending>();
    pending->kind = "question";
    pending->session_id = session_id;
    pending->directory = directory;
    pending->request = {
        {"id", ids::make("que")},
        {"sessionID", session_id},
        {"questions", questions},
        {"tool", {{"messageID", message_id}, {"callID", call_id}}},
    };
    const std::string request_id = pending->request["id"];
    auto answer = ask(pending, run, "question.asked");
    if (!answer)
        return ApiError{499, "MessageAbortedError", "Aborted while waiting for an answer"};
    // The shape tells the two outcomes apart: reply_question passes on only arrays, while
    // reject_question sends an object with "rejected".
    if (answer->is_object() && answer->contains("rejected")) {
        m_bus.publish(directory, "question.rejected", {{"sessionID", session_id}, {"requestID", request_id}});
        return ApiError{400, "QuestionRejectedError", "The user dismissed this question"};
    }
    m_bus.publish(directory, "question.replied",
                  {{"sessionID", session_id}, {"requestID", request_id}, {"answers", *answer}});
    return *answer;
}

// The shared wait behind permissions and questions. It blocks the calling thread and returns
// nothing if the request was not registered or the run stopped first.
std::optional<nlohmann::json> SessionEngine::ask(const std::shared_ptr<Pending> &pending,
                                                 const std::shared_ptr<Run> &run, const char *asked_event)
{
    // Registered before the event goes out, so a client that replies the moment it hears of the
    // request can already find it.
    if (!m_pending.add(pending))
        return std::nullopt;
    m_bus.publish(pending->directory, asked_event, pending->request);
    auto answer = PendingRequests::wait(*pending, run->abort);
    const std::string request_id = pending->request["id"];
    // Taken off the list whether or not an answer came, so a finished request is no longer offered
    // as pending.
    m_pending.remove(request_id);
    if (!answer) {
        // The run stopped while the request waited: clients hold it until they hear that it went.
        nlohmann::json gone{{"sessionID", pending->session_id}, {"requestID", request_id}};
        // Each kind closes with the event its clients already know from a refusal. The callers
        // return early without an answer, so it is not sent twice.
        if (pending->kind == "permission") {
            gone["reply"] = "reject";
            m_bus.publish(pending->directory, "permission.replied", gone);
        } else {
            m_bus.publish(pending->directory, "question.rejected", gone);
        }
    }
    return answer;
}

std::vector<nlohmann::json> SessionEngine::pending_permissions(const std::string &directory)
{
    return m_pending.of("permission", directory);
}

std::vector<nlohmann::json> SessionEngine::pending_questions(const std::string &directory)
{
    return m_pending.of("question", directory);
}

Result<Ok> SessionEngine::respond_permission(const std::string &session_id, const std::string &permission_id,
                                             const std::string &response)
{
    // Checked here because ask_permission lets the call through on anything but "reject"; a
    // misspelt word must not count as consent.
    if (response != "once" && response != "always" && response != "reject")
        return bad_request("Field `response` must be \"once\", \"always\" or \"reject\"");
    // A miss is also what a late reply gets, once ask has removed the request.
    auto pending = m_pending.find(permission_id, "permission", session_id);
    if (!pending)
        return not_found("NotFoundError", "Permission request not found: " + permission_id);
    PendingRequests::answer(*pending, response);
    return Ok{};
}

Result<Ok> SessionEngine::reply_question(const std::string &request_id, const nlohmann::json &answers)
{
    // Everything is checked before the lookup, so a malformed reply leaves the question waiting.
    // [["Yes"], ["A", "B"]] passes, ["Yes"] does not, and an empty list is accepted.
    if (!answers.is_array())
        return bad_request("Field `answers` must be a list of label lists");
    for (const auto &answer : answers) {
        if (!answer.is_array())
            return bad_request("Field `answers` must be a list of label lists");
        for (const auto &label : answer)
            if (!label.is_string())
                return bad_request("Each answer label must be a string");
    }
    auto pending = m_pending.find(request_id, "question");
    if (!pending)
        return not_found("NotFoundError", "Question not found: " + request_id);
    PendingRequests::answer(*pending, answers);
    return Ok{};
}

Result<Ok> SessionEngine::reject_question(const std::string &request_id)
{
    auto pending = m_pending.find(request_id, "question");
    if (!pending)
        return not_found("NotFoundError", "Question not found: " + request_id);
    PendingRequests::answer(*pending, nlohmann::json{{"rejected", true}});
    return Ok{};
}

}  // namespace fernwick
