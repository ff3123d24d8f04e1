#pragma once

#include "engine/result.hpp"
#include "store/database.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fernwick {

// What a tool may do besides touching files: ask the user, report progress, record changes.
struct ToolContext {
    std::string directory;  // every path a tool touches stays inside this folder
    std::string session_id;
    std::string user_message_id;
    std::string message_id;
    std::string call_id;
    const std::atomic<bool> *abort{nullptr};
    // Asks for permission; an error when it was refused, denied by the configuration or aborted.
    std::function<Result<Ok>(const std::string &permission, const std::vector<std::string> &patterns,
                             const nlohmann::json &metadata)>
        ask;
    std::function<Result<nlohmann::json>(const nlohmann::json &questions)> ask_questions;
    std::function<void(const nlohmann::json &metadata)> progress;
    std::function<void(const FileChange &change)> record_change;
    std::function<nlohmann::json()> read_todos;
    std::function<void(const nlohmann::json &todos)> write_todos;
    // Runs a subagent in a child session (the task tool); absent where subagents are not offered.
    std::function<Result<struct ToolResult>(const nlohmann::json &input)> run_task;
    // Instruction files already given to the model in this turn (read adds those near a file).
    std::shared_ptr<std::set<std::string>> loaded_instructions;
};

struct ToolResult {
    std::string output;
    std::string title;
    nlohmann::json metadata = nlohmann::json::object();
};

// Tool schemas in the chat-completions "tools" form.
nlohmann::json tool_definitions();
nlohmann::json basic_tool_definitions();
std::vector<std::string> tool_names();
Result<ToolResult> run_tool(const std::string &name, const nlohmann::json &input, ToolContext &context);

}  // namespace fernwick
