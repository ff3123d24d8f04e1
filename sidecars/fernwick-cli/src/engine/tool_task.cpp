// The task tool: a subagent works on a delegated job in a child session of its own, while the
// parent's tool part shows the child's session and the list of its tool calls.
#include "engine/sessions.hpp"
#include "engine/tool_extras.hpp"

#include <thread>

namespace fernwick {
namespace {

// Pause between two looks at the child: progress goes out at most this often while it runs, and
// its end is noticed up to 150 ms late.
constexpr auto summary_interval = std::chrono::milliseconds(150);

// The child's tool calls as the parent's card lists them. This runs over every message of the child
// a few times a second while it works, so headers and part kinds are checked in place (parsing each
// header into a MessageInfo costs three times as much); only the tool parts are read whole.
nlohmann::json tool_summary(const nlohmann::json &messages)
{
    nlohmann::json summary = nlohmann::json::array();
    for (const auto &item : messages) {
        if (!records::field_is(item["info"], "role", "assistant"))
            continue;
        for (const auto &stored : item["parts"]) {
            if (!records::field_is(stored, "type", "tool"))
                continue;
            const auto part = stored.get<records::Part>();
            const auto status = part.state ? part.state->status : std::string{};
            // A part without a state, or with an empty status, is shown as pending.
            nlohmann::json entry_state = {{"status", status.empty() ? "pending" : status}};
            if (part.state && part.state->title)
                entry_state["title"] = *part.state->title;
            summary.push_back({{"id", part.id}, {"tool", part.tool.value_or("")}, {"state", entry_state}});
        }
    }
    return summary;
}

// The subagent's answer: the text parts of the latest assistant message that has text, joined.
// Later messages with nothing but tool calls are passed over; with no text at all the result is
// empty.
std::string final_text(const nlohmann::json &messages)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!records::read_message((*it)["info"]).is_assistant())
            continue;
        std::string text;
        for (const auto &stored : (*it)["parts"]) {
            const auto part = records::read_part(stored);
            if (part.type == "text")
                text += part.text.value_or("");
        }
        if (!text.empty())
            return text;
    }
    return {};
}

}  // namespace

Result<ToolResult> task_tool(const nlohmann::json &input, ToolContext &context)
{
    // The context carries the means to start a subagent; where it is unset, the tool reports an
    // error.
    if (!context.run_task)
        return ApiError{400, "ToolError", "Subagents cannot be started from here"};
    return context.run_task(input);
}

// "general" is offered whatever the configuration says, and comes first. A configured agent joins
// it unless its mode is "primary" or it is disabled; a missing mode counts as "all".
std::vector<std::string> SessionEngine::subagent_names()
{
    std::vector<std::string> names{"general"};
    const auto agents = m_config.config().value("agent", nlohmann::json::object());
    if (agents.is_object())
        for (const auto &[name, entry] : agents.items())
            if (entry.is_object() && entry.value("mode", "all") != "primary" && !entry.value("disable", false) &&
                name != "general")
                names.push_back(name);
    return names;
}

// Blocks the calling thread until the child session is finished: a worker thread runs the prompt
// while this one polls the database, reports progress and passes on an abort. The child's failures
// come back as errors for the parent's tool call.
Result<ToolResult> SessionEngine::run_task(const records::SessionInfo &parent, const ModelChoice &model,
                                           const nlohmann::json &input, ToolContext &context)
{
    // A missing argument and one that is not a string both read as empty.
    auto text_field = [&](const char *name) -> std::string {
        return input.contains(name) && input[name].is_string() ? input[name].get<std::string>() : std::string{};
    };
    const auto description = text_field("description");
    const auto prompt_text = text_field("prompt");
    auto agent = text_field("subagent_type");
    if (prompt_text.empty())
        return ApiError{400, "ToolError", "The `prompt` argument is required"};
    if (agent.empty())
        agent = "general";
    const auto names = subagent_names();
    if (std::find(names.begin(), names.end(), agent) == names.end()) {
        std::string known;
        for (const auto &name : names)
            known += (known.empty() ? "" : ", ") + name;
        return ApiError{400, "ToolError", "Unknown agent type: " + agent + " (available: " + known + ")"};
    }

    const std::string &directory = parent.directory;
    const std::string &parent_id = parent.id;
    // A task may continue in the child session an earlier task of this session started.
    std::string child_id = text_field("session_id");
    if (!child_id.empty()) {
        // An id that is unknown or belongs to another parent is dropped, and a new child is
        // created instead.
        auto existing = load_session(child_id);
        if (!existing || existing->parentID.value_or("") != parent_id)
            child_id.clear();
    }
    if (child_id.empty()) {
        bodies::SessionCreate body;
        body.parentID = parent_id;
        body.title = (description.empty() ? std::string{"Subtask"} : description) + " (@" + agent + " subagent)";
        // The child session is created with the parent's permission rules.
        body.permission = parent.permission;
        auto created = create(directory, body);
        if (!created)
            return created.error();
        child_id = (*created)["id"];
    }
    // Sent before the child starts, so the parent's card can show the session at once.
    context.progress({{"sessionId", child_id}, {"summary", nlohmann::json::array()}});

    PromptInput child;
    child.directory = directory;
    child.session_id = child_id;
    child.model = model;
    child.agent = agent;
    // A subagent does not delegate further and keeps no to-do list of its own.
    child.tools = {{"task", false}, {"todowrite", false}, {"todoread", false}};
    child.parts = nlohmann::json::array({{{"type", "text"}, {"text", prompt_text}}});

    // `done` is set after `outcome` is filled, and `outcome` is not read until the join, so the
    // two threads need no lock for it.
    std::atomic<bool> done{false};
    std::optional<Result<nlohmann::json>> outcome;
    std::thread worker{[&] {
        outcome.emplace(prompt(std::move(child)));
        done = true;
    }};
    nlohmann::json shown = nlohmann::json::array();
    bool abort_sent = false;
    while (!done.load()) {
        std::this_thread::sleep_for(summary_interval);
        if (context.abort && context.abort->load() && !abort_sent) {
            (void)abort(child_id);
            // The abort is sent once; the loop goes on until the prompt itself returns, because
            // the worker uses locals of this function by reference.
            abort_sent = true;
        }
        auto summary = tool_summary(m_database.messages(child_id, std::nullopt));
        if (summary != shown) {
            shown = summary;
            context.progress({{"sessionId", child_id}, {"summary", shown}});
        }
    }
    worker.join();

    // Read again after the join, as the child may have added messages since the last look.
    const auto messages = nlohmann::json(m_database.messages(child_id, std::nullopt));
    const nlohmann::json metadata = {{"sessionId", child_id}, {"summary", tool_summary(messages)}};
    context.progress(metadata);
    // Checked before the outcome, so a stopped task is reported as stopped whatever the child
    // returned.
    if (context.abort && context.abort->load())
        return ApiError{499, "MessageAbortedError", "The subtask was stopped"};
    if (!*outcome)
        return ApiError{400, "ToolError", "The subagent could not run: " + outcome->error().message};
    const auto last = records::read_message((**outcome)["info"]);
    if (last.error.is_object()) {
        // Falls back from the error's message to its name, then to "error".
        const auto message =
            last.error.value("data", nlohmann::json::object()).value("message", last.error.value("name", "error"));
        return ApiError{400, "ToolError", "The subagent stopped with an error: " + message};
    }
    const auto text = final_text(messages);
    // The id goes into the text so that the model can pass it as `session_id` and continue this
    // child.
    return ToolResult{text + "\n\n<task_metadata>\nsession_id: " + child_id + "\n</task_metadata>",
                      description.empty() ? agent : description, metadata};
}

}  // namespace fernwick
