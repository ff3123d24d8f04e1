/*
 * Runs the tools a model can call on a project: reading, changing, listing and searching files,
 * shell commands, to-do lists and questions. run_tool picks a handler by name; the handler checks
 * its JSON arguments, resolves paths through confined, does its work through the ToolContext and
 * returns a ToolResult or an ApiError. Writing and editing both end in change_file, which asks,
 * checks the disk again, records and then writes, in that order. Listing and the two searches
 * share walk and stop at a common result limit. The definitions near the end describe the
 * arguments to the model and must match what the handlers read.
 */
#include "engine/tools.hpp"

#include "engine/file_replace.hpp"
#include "engine/ids.hpp"
#include "engine/instructions.hpp"
#include "engine/paths.hpp"
#include "engine/process.hpp"
#include "engine/search_pattern.hpp"
#include "engine/text_diff.hpp"
#include "engine/tool_extras.hpp"

#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <sstream>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

// A default and not a ceiling: a larger `limit` in the call is honoured.
constexpr std::size_t max_read_lines = 2000;
// Counted in bytes, for lines shown by the read and grep tools.
constexpr std::size_t max_line_length = 2000;
constexpr std::size_t max_file_bytes = 10 * 1024 * 1024;
// Counts entries in a listing, files in a glob and matching lines in a grep.
constexpr std::size_t max_results = 100;
constexpr const char *partial_note =
    "\n(The search ran out of time: these results are partial. Narrow the path or the pattern to search the rest.)\n";

nlohmann::json function(const std::string &name, const std::string &description, nlohmann::json properties,
                        nlohmann::json required)
{
    // nlohmann turns a braced list into an object when all its elements are pairs starting with a
    // string, and into an array otherwise. That is why `properties` arrives as an object and
    // `required` as a list of names.
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters",
               {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}}};
}

ApiError tool_error(std::string message)
{
    return ApiError{400, "ToolError", std::move(message)};
}

// The text without the continuation bytes of a character cut at its start.
std::string utf8_tail(std::string text)
{
    // Continuation bytes have the form 10xxxxxx. If "€" (E2 82 AC) was cut after its first byte,
    // 82 and AC are skipped. A valid character has at most three of them, so the bound of four
    // only matters for output that is not UTF-8.
    std::size_t skip = 0;
    while (skip < text.size() && skip < 4 && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80)
        ++skip;
    return text.substr(skip);
}

// An explicit null counts as missing. A missing optional field gives an empty string, so callers
// cannot tell it from one sent empty; a required field may still be empty.
Result<std::string> string_field(const nlohmann::json &input, const std::string &name, bool required = true)
{
    if (!input.contains(name) || input[name].is_null()) {
        if (required)
            return tool_error("The `" + name + "` argument is required");
        return std::string{};
    }
    if (!input[name].is_string())
        return tool_error("The `" + name + "` argument must be a string");
    return input[name].get<std::string>();
}

// An empty request means the project folder itself. Handlers must go on with the returned path and
// not with the text the model sent, because only the returned one has passed the check.
Result<fs::path> confined(const ToolContext &context, const std::string &requested)
{
    auto path = paths::confine(context.directory, requested.empty() ? "." : requested);
    if (!path)
        return tool_error("Access denied: " + requested + " is outside the project folder " + context.directory);
    return *path;
}

// nullopt means the file could not be opened. An empty file gives an empty string, a difference
// change_file relies on.
std::optional<std::string> read_text(const fs::path &file)
{
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A NUL byte within the first 8,192 bytes marks the text as binary. An empty file counts as text.
bool looks_binary(const std::string &text)
{
    const auto n = std::min<std::size_t>(text.size(), 8192);
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == '\0')
            return true;
    return false;
}

// The file is always either the old or the new text, never a half-written one; an existing file
// keeps its permissions.
Result<Ok> write_text(const fs::path &file, const std::string &content)
{
    auto written = file_replace::replace(file, content);
    if (!written)
        return tool_error(written.error().message);
    return Ok{};
}

// Compares the last path component alone, so these folders are skipped at any depth.
bool skipped_dir(const fs::path &path)
{
    const auto name = path.filename().string();
    return name == ".git" || name == "node_modules";
}

// Calls `visit` for each entry below root until it returns false. Skipped folders are not passed
// to it, but root itself is not tested, so a walk can start inside one of them. Links to folders
// are visited as entries and not entered.
template <typename F>
void walk(const fs::path &root, F &&visit)
{
    std::error_code ec;
    fs::recursive_directory_iterator it{root, fs::directory_options::skip_permission_denied, ec}, end;
    // An error while opening or advancing ends the walk quietly; the caller keeps what it has
    // gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && skipped_dir(it->path())) {
            // `continue` still advances the iterator, which would enter the folder next if this
            // did not cancel it.
            it.disable_recursion_pending();
            continue;
        }
        if (!visit(*it))
            return;
    }
}

Result<ToolResult> read_tool(const nlohmann::json &input, ToolContext &context)
{
    auto file_path = string_field(input, "filePath");
    if (!file_path)
        return file_path.error();
    auto file = confined(context, *file_path);
    if (!file)
        return file.error();
    std::error_code ec;
    // Tested before reading, so that the model is pointed to the right tool.
    if (fs::is_directory(*file, ec))
        return tool_error(*file_path + " is a folder; use the list tool");
    auto text = read_text(*file);
    if (!text)
        return tool_error("File not found: " + *file_path);
    if (looks_binary(*text))
        return tool_error("Cannot read binary file: " + *file_path);
    // The number of lines to skip: with 10, the first line shown is 11. Negative numbers and other
    // types are ignored, and reading starts at the top.
    const std::size_t offset =
        input.contains("offset") && input["offset"].is_number_unsigned() ? input["offset"].get<std::size_t>() : 0;
    const std::size_t limit = input.contains("limit") && input["limit"].is_number_unsigned()
                                  ? input["limit"].get<std::size_t>()
                                  : max_read_lines;
    std::istringstream lines{*text};
    std::string line, output = "<file>\n", preview;
    std::size_t number = 0, shown = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (number <= offset)
            continue;
        if (shown >= limit) {
            output += "\n(File has more lines. Use 'offset' to read beyond line " + std::to_string(number - 1) + ")";
            break;
        }
        if (line.size() > max_line_length)
            line = line.substr(0, max_line_length) + "...";
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%05zu| ", number);
        output += prefix + line + "\n";
        // The first 20 shown lines go without numbers into the metadata, apart from the text for
        // the model.
        if (shown < 20)
            preview += line + "\n";
        ++shown;
    }
    output += "</file>";
    // Instruction files in the folders between the file and the project root come along.
    nlohmann::json loaded = nlohmann::json::array();
    for (const auto &[path, instructions] :
         instructions_near(fs::canonical(context.directory, ec), *file, context.loaded_instructions)) {
        output += "\n\n<system-reminder>\nInstructions from: " + path + "\n" + instructions + "\n</system-reminder>";
        loaded.push_back(path);
    }
    return ToolResult{output,
                      paths::relative(fs::canonical(context.directory, ec), *file),
                      {{"preview", preview}, {"loaded", loaded}}};
}

// Holds both complete texts besides the line counts. The same object goes into the approval
// request and into the result, so both describe the same change.
nlohmann::json file_diff(const std::string &relative, const fs::path &file, const std::string &before,
                         const std::string &after)
{
    const auto counts = text_diff::count(before, after);
    return {{"file", relative}, {"path", file.string()},         {"before", before},
            {"after", after},   {"additions", counts.additions}, {"deletions", counts.deletions}};
}

// The one way to disk for write_tool and edit_tool. `before` is the content the caller has just
// read, or nullopt when there was no file. That differs from an empty string: a file created empty
// during the approval also counts as changed and stops the write.
Result<ToolResult> change_file(ToolContext &context, const fs::path &file, const std::optional<std::string> &before,
                               const std::string &after, const std::string &output)
{
    std::error_code ec;
    const auto relative = paths::relative(fs::canonical(context.directory, ec), file);
    // A missing file is compared as empty text, so all lines of a new file count as additions.
    const auto diff = file_diff(relative, file, before.value_or(""), after);
    // Nothing has been recorded or written up to here, so a refusal leaves no trace of the change.
    auto allowed = context.ask("edit", {relative}, {{"filepath", file.string()}, {"filediff", diff}});
    if (!allowed)
        return allowed.error();
    // The approval was given for this diff: a file that someone changed while it waited keeps
    // their text, and the model hears that it must read the file again.
    if ((fs::exists(file, ec) ? read_text(file) : std::nullopt) != before)
        return tool_error(relative + " changed on disk while the change waited for approval, so it was not written. "
                                     "Read the file again before changing it.");
    // Recorded before the write: a change that happened is never missing from the record that
    // reverts it, even when the server dies right after writing.
    context.record_change(
        FileChange{context.session_id, context.user_message_id, context.message_id, file.string(), before, after});
    // If this fails, the record made above stays, so a recorded change is not proof that the file
    // was written.
    auto written = write_text(file, after);
    if (!written)
        return written.error();
    // `exists` tells whether the file was there before the change, not whether it is there now.
    return ToolResult{output,
                      relative,
                      {{"filediff", diff},
                       {"filepath", file.string()},
                       {"exists", before.has_value()},
                       {"diagnostics", nlohmann::json::object()}}};
}

Result<ToolResult> write_tool(const nlohmann::json &input, ToolContext &context)
{
    auto file_path = string_field(input, "filePath");
    if (!file_path)
        return file_path.error();
    auto content = string_field(input, "content");
    if (!content)
        return content.error();
    auto file = confined(context, *file_path);
    if (!file)
        return file.error();
    std::error_code ec;
    if (fs::is_directory(*file, ec))
        return tool_error(*file_path + " is a folder");
    // Read before the approval, since the diff needs the old text and change_file compares it with
    // the disk later.
    const auto before = fs::exists(*file, ec) ? read_text(*file) : std::nullopt;
    return change_file(context, *file, before, *content, "Wrote file successfully.");
}

// Works out the complete new text in memory and leaves the approval and the writing to
// change_file. Every error found here is returned before anyone is asked.
Result<ToolResult> edit_tool(const nlohmann::json &input, ToolContext &context)
{
    auto file_path = string_field(input, "filePath");
    if (!file_path)
        return file_path.error();
    auto old_string = string_field(input, "oldString");
    if (!old_string)
        return old_string.error();
    auto new_string = string_field(input, "newString");
    if (!new_string)
        return new_string.error();
    if (*old_string == *new_string)
        return tool_error("oldString and newString must be different");
    auto file = confined(context, *file_path);
    if (!file)
        return file.error();
    std::error_code ec;
    std::optional<std::string> before;
    std::string after;
    // An empty oldString has nothing to search for: newString becomes the whole content, and the
    // file is created if it is missing.
    if (old_string->empty()) {
        before = fs::exists(*file, ec) ? read_text(*file) : std::nullopt;
        after = *new_string;
    } else {
        before = read_text(*file);
        if (!before)
            return tool_error("File not found: " + *file_path);
        const bool replace_all = input.value("replaceAll", false);
        const auto first = before->find(*old_string);
        if (first == std::string::npos)
            return tool_error("oldString not found in content");
        // The second search starts one byte after the first match, so overlapping matches count
        // too: "aa" in "aaa" is ambiguous and refused.
        if (!replace_all && before->find(*old_string, first + 1) != std::string::npos)
            return tool_error("oldString found multiple times and requires more code context to uniquely identify the "
                              "intended match");
        after = *before;
        std::size_t at = first;
        while (at != std::string::npos) {
            after.replace(at, old_string->size(), *new_string);
            if (!replace_all)
                break;
            // Continues behind the inserted text, or a replacement containing oldString would be
            // matched again without end. Turning "a" into "aa" in "a b a" gives "aa b a"; the
            // search resumes at 2, finds 5 and ends with "aa b aa".
            at = after.find(*old_string, at + new_string->size());
        }
    }
    return change_file(context, *file, before, after, "Edit applied successfully.");
}

Result<ToolResult> list_tool(const nlohmann::json &input, ToolContext &context)
{
    // Optional: without a path, the project folder is listed.
    auto path = string_field(input, "path", false);
    if (!path)
        return path.error();
    auto folder = confined(context, *path);
    if (!folder)
        return folder.error();
    std::error_code ec;
    if (!fs::is_directory(*folder, ec))
        return tool_error("Not a folder: " + *path);
    std::vector<std::string> entries;
    walk(*folder, [&](const fs::directory_entry &entry) {
        const auto rel = paths::relative(*folder, entry.path());
        // The trailing slash marks a folder and is relied on below for the depth and the printed
        // name.
        entries.push_back(rel + (entry.is_directory(ec) ? "/" : ""));
        return entries.size() < max_results;
    });
    // The walk has no guaranteed order. Sorting full relative paths puts "src/" directly before
    // all that lies in it, which the indented output needs. It happens after the limit, so a cut
    // listing holds the entries met first, not the first by name.
    std::sort(entries.begin(), entries.end());
    std::string output = folder->string() + "/\n";
    for (const auto &entry : entries) {
        // The depth is the number of slashes, less the one that marks a folder. "src/a/" has two,
        // so depth 1 and four spaces; "src/a/x.ts" has depth 2 and six.
        const auto depth =
            static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '/')) - (entry.back() == '/' ? 1 : 0);
        auto name = entry;
        if (name.back() == '/')
            name.pop_back();
        name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
        output += std::string((depth + 1) * 2, ' ') + name + (entry.back() == '/' ? "/" : "") + "\n";
    }
    if (entries.size() >= max_results)
        output += "(Listing stopped after " + std::to_string(max_results) + " entries)\n";
    return ToolResult{
        output, paths::relative(fs::canonical(context.directory, ec), *folder), {{"count", entries.size()}}};
}

bool glob_match(const std::string &pattern, const std::string &path)
{
    if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0)
        return true;
    // "**/x" also matches "x" at the top.
    if (pattern.rfind("**/", 0) == 0)
        return glob_match(pattern.substr(3), path);
    return false;
}

Result<ToolResult> glob_tool(const nlohmann::json &input, ToolContext &context)
{
    auto pattern = string_field(input, "pattern");
    if (!pattern)
        return pattern.error();
    auto path = string_field(input, "path", false);
    if (!path)
        return path.error();
    auto folder = confined(context, *path);
    if (!folder)
        return folder.error();
    std::vector<std::string> found;
    std::error_code ec;
    SearchBudget budget{context.abort};
    walk(*folder, [&](const fs::directory_entry &entry) {
        // Asked for every entry, before any matching, so a spent budget ends the walk even where
        // nothing matches.
        if (budget.spent())
            return false;
        if (!entry.is_regular_file(ec))
            return true;
        const auto rel = paths::relative(*folder, entry.path());
        // The bare file name is tried as well, so "main.cpp" finds "src/main.cpp" without a folder
        // in the pattern.
        if (glob_match(*pattern, rel) || glob_match(*pattern, entry.path().filename().string()))
            found.push_back(entry.path().string());
        return found.size() < max_results;
    });
    std::sort(found.begin(), found.end());
    std::string output = found.empty() ? "No files found" : "";
    for (const auto &file : found)
        output += file + "\n";
    const bool partial = budget.spent();
    if (partial)
        output += partial_note;
    // `truncated` covers both reasons for a short list, the result limit and the budget, while
    // `partial` stands for the budget alone.
    return ToolResult{
        output,
        paths::relative(fs::canonical(context.directory, ec), *folder),
        {{"count", found.size()}, {"truncated", found.size() >= max_results || partial}, {"partial", partial}}};
}

Result<ToolResult> grep_tool(const nlohmann::json &input, ToolContext &context)
{
    auto pattern = string_field(input, "pattern");
    if (!pattern)
        return pattern.error();
    auto path = string_field(input, "path", false);
    if (!path)
        return path.error();
    auto include = string_field(input, "include", false);
    if (!include)
        return include.error();
    auto folder = confined(context, *path);
    if (!folder)
        return folder.error();
    // Compiled once before the walk, so a bad pattern is reported to the model without touching
    // any file.
    auto expression = SearchPattern::compile(*pattern);
    if (!expression)
        return tool_error(expression.error().message);
    std::string output;
    std::size_t matches = 0;
    std::error_code ec;
    SearchBudget budget{context.abort};
    walk(*folder, [&](const fs::directory_entry &entry) {
        if (budget.spent())
            return false;
        // Files above 1 MiB are passed over. When the size cannot be read, file_size returns the
        // largest possible value, so those files are passed over as well.
        if (!entry.is_regular_file(ec) || entry.file_size(ec) > 1024 * 1024)
            return true;
        // A symbolic link is searched only when its target is inside the project too.
        if (entry.is_symlink(ec) && !paths::confine(context.directory, entry.path().string()))
            return true;
        if (!include->empty() && !glob_match(*include, entry.path().filename().string()))
            return true;
        auto text = read_text(entry.path());
        if (!text || looks_binary(*text))
            return true;
        std::istringstream lines{*text};
        std::string line, block;
        std::size_t number = 0;
        // The limit counts matching lines across all files, and the budget is checked per line, so
        // one long file cannot hold up the end of the search.
        while (std::getline(lines, line) && matches < max_results && !budget.spent()) {
            ++number;
            // A line counts once, however often the pattern occurs in it.
            if (expression->find(line)) {
                block += "  Line " + std::to_string(number) + ": " + line.substr(0, max_line_length) + "\n";
                ++matches;
            }
        }
        // The path is written only above actual matches. Matches found before the limit or the
        // budget stopped the loop are kept too.
        if (!block.empty())
            output += entry.path().string() + ":\n" + block;
        return matches < max_results;
    });
    if (matches == 0)
        output = "No files found";
    const bool partial = budget.spent();
    // A raised stop flag discards the matches and returns an error; without it, a spent budget
    // returns what was found together with the note.
    if (context.abort && context.abort->load())
        return ApiError{499, "MessageAbortedError", "The search was stopped"};
    if (partial)
        output += partial_note;
    return ToolResult{output,
                      *pattern,
                      {{"matches", matches}, {"truncated", matches >= max_results || partial}, {"partial", partial}}};
}

Result<ToolResult> bash_tool(const nlohmann::json &input, ToolContext &context)
{
    auto command = string_field(input, "command");
    if (!command)
        return command.error();
    auto description = string_field(input, "description", false);
    if (!description)
        return description.error();
    auto workdir = string_field(input, "workdir", false);
    if (!workdir)
        return workdir.error();
    auto folder = confined(context, *workdir);
    if (!folder)
        return folder.error();
    // Milliseconds here, unlike the seconds of webfetch. Two minutes is the default, and requests
    // are clamped: 500 becomes 1,000 and 3,600,000 becomes 600,000.
    long timeout_ms = 120000;
    if (input.contains("timeout") && input["timeout"].is_number())
        timeout_ms = std::clamp(input["timeout"].get<long>(), 1000L, 600000L);
    // Asked before any process is started; the description goes along with the command.
    auto allowed = context.ask("bash", {*command}, {{"command", *command}, {"description", *description}});
    if (!allowed)
        return allowed.error();
    const std::string shell = fs::exists("/bin/bash") ? "/bin/bash" : "/bin/sh";
    // An empty first report goes out before the command has printed anything.
    context.progress({{"output", ""}, {"description", *description}});
    // The output so far is shown while the command runs (its last part, a few times a second).
    constexpr std::size_t shown_while_running = 30000;
    // The tail of the output for live display only. The final result comes from process::run,
    // which has its own limit.
    std::string so_far;
    std::chrono::steady_clock::time_point last_shown{};
    // True while text has arrived that has not been reported yet.
    bool unshown = false;
    // Called with each new piece of output, and reports at most once per 100 ms. A piece that
    // comes too soon is kept for a later call; even an empty piece can then send the waiting text.
    auto stream = [&](const std::string &piece) {
        so_far += piece;
        unshown = unshown || !piece.empty();
        // Trimmed only at twice the shown size: at 60,001 bytes it drops to the last 30,000.
        // Cutting at every piece would move the whole buffer each time.
        if (so_far.size() > 2 * shown_while_running)
            so_far.erase(0, so_far.size() - shown_while_running);
        const auto now = std::chrono::steady_clock::now();
        if (!unshown || now - last_shown < std::chrono::milliseconds(100))
            return;
        last_shown = now;
        unshown = false;
        const auto start = so_far.size() > shown_while_running ? so_far.size() - shown_while_running : 0;
        // The cut counts bytes and may fall inside a character, so utf8_tail removes the leftover
        // bytes at the start.
        context.progress({{"output", utf8_tail(so_far.substr(start))}, {"description", *description}});
    };
    // `stream` refers to local variables of this function, so it must not be called after run has
    // returned.
    auto result = process::run({shell, "-c", *command}, {.cwd = folder->string(),
                                                         .timeout = std::chrono::milliseconds(timeout_ms),
                                                         .merge_stderr = true,
                                                         .max_output = 1024 * 1024,
                                                         .abort = context.abort,
                                                         .on_output = stream});
    std::string output = result.out;
    // A timeout is still a normal result: the model gets the output so far with a note, whereas an
    // abort throws the output away.
    if (result.timed_out)
        output += "\n\n(Command timed out after " + std::to_string(timeout_ms) + " ms)";
    if (result.aborted)
        return ApiError{499, "MessageAbortedError", "The command was stopped"};
    // A nonzero exit code is not an error of the tool; it is passed on as `exit` in the metadata.
    return ToolResult{output,
                      description->empty() ? *command : *description,
                      {{"output", output}, {"exit", result.exit_code}, {"description", *description}}};
}

Result<ToolResult> todowrite_tool(const nlohmann::json &input, ToolContext &context)
{
    if (!input.contains("todos") || !input["todos"].is_array())
        return tool_error("The `todos` argument must be a list");
    // The new list is built in full before write_todos, so one bad item rejects the call and
    // leaves the stored list as it was.
    nlohmann::json todos = nlohmann::json::array();
    for (const auto &item : input["todos"]) {
        if (!item.is_object() || !item.contains("content") || !item["content"].is_string())
            return tool_error("Each to-do needs a `content` text");
        // An id sent as text is kept, so an item can keep its identity from one rewrite to the
        // next; otherwise a new one is made.
        todos.push_back(
            {{"id", item.contains("id") && item["id"].is_string() ? item["id"].get<std::string>() : ids::make("tdo")},
             {"content", item["content"]},
             {"status", item.value("status", "pending")},
             {"priority", item.value("priority", "medium")}});
    }
    context.write_todos(todos);
    std::size_t open = 0;
    // Each comparison adds 0 or 1: pending, in_progress, completed and cancelled together give 2.
    // A status outside the known ones counts as open.
    for (const auto &todo : todos)
        open += todo["status"] != "completed" && todo["status"] != "cancelled";
    return ToolResult{todos.dump(2), std::to_string(open) + " todos", {{"todos", todos}}};
}

Result<ToolResult> todoread_tool(const nlohmann::json &, ToolContext &context)
{
    const auto todos = context.read_todos();
    return ToolResult{todos.dump(2), std::to_string(todos.size()) + " todos", {{"todos", todos}}};
}

Result<ToolResult> question_tool(const nlohmann::json &input, ToolContext &context)
{
    if (!input.contains("questions") || !input["questions"].is_array() || input["questions"].empty())
        return tool_error("The `questions` argument must be a non-empty list");
    // Rebuilt from the input so that ask_questions gets all four fields for each question, with
    // defaults for those left out.
    nlohmann::json questions = nlohmann::json::array();
    for (const auto &item : input["questions"]) {
        if (!item.is_object() || !item.contains("question") || !item["question"].is_string())
            return tool_error("Each question needs a `question` text");
        nlohmann::json options = nlohmann::json::array();
        // An option without a text label is dropped silently, whereas a question without text
        // rejects the whole call.
        for (const auto &option : item.value("options", nlohmann::json::array()))
            if (option.is_object() && option.contains("label") && option["label"].is_string())
                options.push_back({{"label", option["label"]}, {"description", option.value("description", "")}});
        questions.push_back({{"question", item["question"]},
                             {"header", item.value("header", "")},
                             {"options", options},
                             {"multiple", item.value("multiple", false)}});
    }
    auto answers = context.ask_questions(questions);
    if (!answers)
        return answers.error();
    std::string output = "User has answered your questions:";
    // Answers are matched to questions by position, each being a list of chosen labels. A and B
    // chosen for Q give "Q" = "A, B"; an empty list or a missing answer gives "Unanswered".
    for (std::size_t i = 0; i < questions.size(); ++i) {
        std::string joined;
        if (i < answers->size())
            for (const auto &label : (*answers)[i])
                joined += (joined.empty() ? "" : ", ") + label.get<std::string>();
        output += "\n\"" + questions[i]["question"].get<std::string>() + "\" = \"" +
                  (joined.empty() ? "Unanswered" : joined) + "\"";
    }
    return ToolResult{output,
                      "Asked " + std::to_string(questions.size()) + " question" + (questions.size() == 1 ? "" : "s"),
                      {{"answers", *answers}}};
}

}  // namespace

// The basic tools come first, followed by the extra ones, in a single array.
nlohmann::json tool_definitions()
{
    auto all = basic_tool_definitions();
    for (auto &definition : extra_tool_definitions())
        all.push_back(std::move(definition));
    return all;
}

nlohmann::json basic_tool_definitions()
{
    // The shortest schema for a text argument, used where the name says enough.
    const nlohmann::json str = {{"type", "string"}};
    // These schemas only inform the model; the handlers check the input again. Where nothing is
    // required or there are no properties, an explicit empty array or object is passed, because
    // empty braces would become null.
    return nlohmann::json::array({
        function("read", "Read a text file of the project. Lines are numbered.",
                 {{"filePath",
                   {{"type", "string"}, {"description", "Path of the file, relative to the project or absolute"}}},
                  {"offset", {{"type", "integer"}, {"description", "Lines to skip"}}},
                  {"limit", {{"type", "integer"}, {"description", "Lines to read (default 2000)"}}}},
                 {"filePath"}),
        function("write", "Write a file, replacing its contents.", {{"filePath", str}, {"content", str}},
                 {"filePath", "content"}),
        function("edit", "Replace an exact text in a file. oldString must match once unless replaceAll is set.",
                 {{"filePath", str}, {"oldString", str}, {"newString", str}, {"replaceAll", {{"type", "boolean"}}}},
                 {"filePath", "oldString", "newString"}),
        function("list", "List the files and folders under a folder of the project.", {{"path", str}},
                 nlohmann::json::array()),
        function("glob", "Find files whose path matches a glob pattern such as **/*.ts.",
                 {{"pattern", str}, {"path", str}}, {"pattern"}),
        function("grep", "Search file contents with a regular expression.",
                 {{"pattern", str}, {"path", str}, {"include", str}}, {"pattern"}),
        function(
            "bash", "Run a shell command in the project folder and return its output.",
            {{"command", str},
             {"description", {{"type", "string"}, {"description", "Five to ten words saying what the command does"}}},
             {"timeout", {{"type", "integer"}, {"description", "Milliseconds, at most 600000"}}},
             {"workdir", str}},
            {"command"}),
        function(
            "todowrite", "Replace the session's to-do list.",
            {{"todos",
              {{"type", "array"},
               {"items",
                {{"type", "object"},
                 {"properties",
                  {{"id", str},
                   {"content", str},
                   {"status", {{"type", "string"}, {"enum", {"pending", "in_progress", "completed", "cancelled"}}}},
                   {"priority", {{"type", "string"}, {"enum", {"high", "medium", "low"}}}}}},
                 {"required", {"content", "status"}}}}}}},
            {"todos"}),
        function("todoread", "Read the session's to-do list.", nlohmann::json::object(), nlohmann::json::array()),
        function("question", "Ask the user one or more questions with options and wait for the answers.",
                 {{"questions",
                   {{"type", "array"},
                    {"items",
                     {{"type", "object"},
                      {"properties",
                       {{"question", str},
                        {"header", str},
                        {"options",
                         {{"type", "array"},
                          {"items",
                           {{"type", "object"},
                            {"properties", {{"label", str}, {"description", str}}},
                            {"required", {"label"}}}}}},
                        {"multiple", {{"type", "boolean"}}}}},
                      {"required", {"question"}}}}}}},
                 {"questions"}),
    });
}

// Holds the same names that run_tool compares against. A new tool needs an entry here, a branch
// there and a definition for the model.
std::vector<std::string> tool_names()
{
    return {"read",      "write",    "edit",     "list",     "glob",        "grep", "bash",
            "todowrite", "todoread", "question", "webfetch", "apply_patch", "task"};
}

Result<ToolResult> run_tool(const std::string &name, const nlohmann::json &input, ToolContext &context)
{
    // The handlers look up fields by name, and nlohmann's `value` throws on anything but an
    // object, so this check has to come before all of them.
    if (!input.is_object())
        return tool_error("The arguments of " + name + " must be a JSON object");
    if (name == "read")
        return read_tool(input, context);
    if (name == "write")
        return write_tool(input, context);
    if (name == "edit")
        return edit_tool(input, context);
    if (name == "list")
        return list_tool(input, context);
    if (name == "glob")
        return glob_tool(input, context);
    if (name == "grep")
        return grep_tool(input, context);
    if (name == "bash")
        return bash_tool(input, context);
    if (name == "todowrite")
        return todowrite_tool(input, context);
    if (name == "todoread")
        return todoread_tool(input, context);
    if (name == "question")
        return question_tool(input, context);
    if (name == "webfetch")
        return webfetch_tool(input, context);
    if (name == "apply_patch")
        return apply_patch_tool(input, context);
    if (name == "task")
        return task_tool(input, context);
    // Reached when no branch matched; the model gets an ordinary tool error naming the tool it
    // asked for.
    return tool_error("Unknown tool: " + name);
}

}  // namespace fernwick
