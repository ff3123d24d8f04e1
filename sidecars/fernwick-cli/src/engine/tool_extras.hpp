#pragma once

#include "engine/tools.hpp"

namespace fernwick {

// Tools beyond the file and shell basics: fetching a web page, applying a multi-file patch and
// delegating work to a subagent.
nlohmann::json extra_tool_definitions();
Result<ToolResult> webfetch_tool(const nlohmann::json &input, ToolContext &context);
Result<ToolResult> apply_patch_tool(const nlohmann::json &input, ToolContext &context);
Result<ToolResult> task_tool(const nlohmann::json &input, ToolContext &context);

// HTML as readable text: scripts, styles and tags dropped, entities decoded; `markdown` keeps
// headings, list items, emphasis and links in Markdown form. Linear in the page; gives up (empty
// text) as soon as `abort` is set.
std::string html_to_text(const std::string &html, bool markdown, const std::atomic<bool> *abort = nullptr);

}  // namespace fernwick
