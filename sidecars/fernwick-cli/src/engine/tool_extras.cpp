/*
 * Builds the JSON function definitions under which the model is offered the web fetch, patch and
 * subagent tools.
 */
#include "engine/tool_extras.hpp"

namespace fernwick {

// The parameter names are a contract with the code that reads them: apply_patch_tool looks for
// `patchText`, and SessionEngine::run_task for `description`, `prompt`, `subagent_type` and
// `session_id`. Rename one here and the tool no longer sees the argument.
nlohmann::json extra_tool_definitions()
{
    // Wraps one tool in the layout shared by all three. `properties` and `required` are taken by
    // value so they can be moved into the result.
    auto function = [](const std::string &name, const std::string &description, nlohmann::json properties,
                       nlohmann::json required) {
        // nlohmann::json turns a braced list into an object when each element is a pair starting
        // with a string, and into an array otherwise; so the `{"url"}` passed for `required` below
        // becomes ["url"].
        return nlohmann::json{
            {"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters",
               {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}}};
    };
    const nlohmann::json str = {{"type", "string"}};
    return nlohmann::json::array({
        function("webfetch",
                 "Fetch a web page (http or https) and return it as Markdown (default), plain text or HTML. Pages "
                 "above 5 MB are refused.",
                 {{"url", {{"type", "string"}, {"description", "The address to fetch"}}},
                  {"format", {{"type", "string"}, {"enum", {"markdown", "text", "html"}}}},
                  {"timeout", {{"type", "integer"}, {"description", "Seconds, at most 120 (default 30)"}}}},
                 {"url"}),
        function("apply_patch",
                 "Apply one patch that adds, updates, moves or deletes files. Format:\n*** Begin Patch\n*** Add File: "
                 "path\n+line\n"
                 "*** Update File: path\n*** Move to: new/path (optional)\n@@ a line near the change (optional)\n "
                 "context line\n-removed line\n+added line\n"
                 "*** Delete File: path\n*** End Patch\nThe whole patch applies or nothing does.",
                 {{"patchText", {{"type", "string"}, {"description", "The full patch text"}}}}, {"patchText"}),
        function(
            "task",
            "Hand a self-contained job to a subagent that works in a child session with the same tools and reports "
            "back. "
            "Give it everything it needs in the prompt.",
            {{"description", {{"type", "string"}, {"description", "Three to five words naming the job"}}},
             {"prompt", {{"type", "string"}, {"description", "The job in full"}}},
             {"subagent_type", {{"type", "string"}, {"description", "The agent to use, such as \"general\""}}},
             {"session_id", {{"type", "string"}, {"description", "Continue the child session of an earlier task"}}}},
            {"description", "prompt", "subagent_type"}),
    });
}

}  // namespace fernwick
