// The apply_patch tool: one patch text that adds, updates, moves and deletes files, applied as a
// whole or not at all.
//
//   *** Begin Patch
//   *** Add File: path          (every following line starts with "+")
//   *** Delete File: path
//   *** Update File: path
//   *** Move to: new/path       (optional, right after Update File)
//   @@ optional context line    (starts a hunk; " " keeps, "-" removes, "+" adds a line)
//   *** End of File             (optional: the hunk ends at the end of the file)
//   *** End Patch
#include "engine/tool_extras.hpp"

#include "engine/file_replace.hpp"
#include "engine/paths.hpp"
#include "engine/text_diff.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fernwick {
namespace fs = std::filesystem;
namespace {

ApiError patch_error(std::string message)
{
    return ApiError{400, "ToolError", std::move(message)};
}

// One place to change in a file. A kept line stands in both lists, a removed one in `old_lines`
// alone and an added one in `new_lines` alone, so applying a hunk means finding `old_lines` and
// putting `new_lines` there.
struct Hunk {
    std::string anchor;  // text after "@@", may be empty
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    bool at_end{false};
};

struct FileOp {
    std::string type;  // add, update, delete
    std::string path;
    std::string move_to;
    std::string content;  // for add
    std::vector<Hunk> hunks;
};

// Both the patch and the files go through here, so dropping the "\r" lets a patch with one kind of
// line ending match a file with the other. A final line break adds no empty line: "a\n" gives one
// line.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in{text};
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trim(const std::string &text)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Reads the patch in one pass: `i` moves forward, and each section header consumes its own body up
// to the next line starting with "*** ". Paths are neither checked nor resolved here;
// apply_patch_tool does that before it touches a file.
Result<std::vector<FileOp>> parse_patch(const std::string &text)
{
    auto lines = split_lines(text);
    std::size_t i = 0;
    while (i < lines.size() && trim(lines[i]).empty())
        ++i;
    if (i >= lines.size() || trim(lines[i]) != "*** Begin Patch")
        return patch_error("The patch must start with \"*** Begin Patch\"");
    ++i;
    std::vector<FileOp> ops;
    bool ended = false;
    while (i < lines.size()) {
        const auto &line = lines[i];
        if (trim(line) == "*** End Patch") {
            ended = true;
            break;
        }
        if (starts_with(line, "*** Add File: ")) {
            FileOp op{"add", trim(line.substr(14)), {}, {}, {}};
            ++i;
            // An empty line of the new file has to be written as "+"; a bare blank line here is an
            // error, even just before the next header.
            while (i < lines.size() && !starts_with(lines[i], "*** ")) {
                if (!starts_with(lines[i], "+"))
                    return patch_error("Every line of an added file must start with \"+\" (" + op.path + ")");
                // Each line gets its line break back, so "+a" and "+b" give "a\nb\n", and a
                // section without lines adds an empty file.
                op.content += lines[i].substr(1) + "\n";
                ++i;
            }
            ops.push_back(std::move(op));
            continue;
        }
        if (starts_with(line, "*** Delete File: ")) {
            ops.push_back(FileOp{"delete", trim(line.substr(17)), {}, {}, {}});
            ++i;
            continue;
        }
        if (starts_with(line, "*** Update File: ")) {
            FileOp op{"update", trim(line.substr(17)), {}, {}, {}};
            ++i;
            if (i < lines.size() && starts_with(lines[i], "*** Move to: ")) {
                op.move_to = trim(lines[i].substr(13));
                ++i;
            }
            // "*** End of File" begins like a section header but belongs to the hunk, hence the
            // exception; without it the update would end there and the outer loop would reject the
            // marker.
            while (i < lines.size() && (!starts_with(lines[i], "*** ") || trim(lines[i]) == "*** End of File")) {
                if (trim(lines[i]) == "*** End of File") {
                    if (!op.hunks.empty())
                        op.hunks.back().at_end = true;
                    ++i;
                    continue;
                }
                if (starts_with(lines[i], "@@")) {
                    op.hunks.push_back(Hunk{trim(lines[i].substr(2)), {}, {}, false});
                    ++i;
                    continue;
                }
                if (op.hunks.empty())
                    op.hunks.push_back(Hunk{});
                auto &hunk = op.hunks.back();
                const auto &body = lines[i];
                // A completely empty line counts as an empty context line, as if its leading blank
                // were there.
                const char mark = body.empty() ? ' ' : body[0];
                const auto rest = body.empty() ? std::string{} : body.substr(1);
                if (mark == '-')
                    hunk.old_lines.push_back(rest);
                else if (mark == '+')
                    hunk.new_lines.push_back(rest);
                else if (mark == ' ') {
                    hunk.old_lines.push_back(rest);
                    hunk.new_lines.push_back(rest);
                } else
                    return patch_error("Unexpected line in the hunk of " + op.path + ": " + body);
                ++i;
            }
            if (op.hunks.empty() && op.move_to.empty())
                return patch_error("The update of " + op.path + " has no changes");
            ops.push_back(std::move(op));
            continue;
        }
        if (trim(line).empty()) {
            ++i;
            continue;
        }
        return patch_error("Unexpected line in the patch: " + line);
    }
    if (!ended)
        return patch_error("The patch must end with \"*** End Patch\"");
    if (ops.empty())
        return patch_error("The patch changes no file");
    return ops;
}

// The first position at or after `from` where `block` matches, comparing exactly, then without
// trailing blanks, then without blanks at either end.
std::optional<std::size_t> find_block(const std::vector<std::string> &lines, const std::vector<std::string> &block,
                                      std::size_t from, bool at_end)
{
    if (block.empty())
        return at_end ? lines.size() : from;
    // For a string of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // result is empty.
    auto rtrim = [](const std::string &s) { return s.substr(0, s.find_last_not_of(" \t") + 1); };
    // The strictest comparison runs over the whole range before a looser one starts, so an exact
    // match further down wins over an earlier one that differs in blanks.
    for (int pass = 0; pass < 3; ++pass) {
        auto same = [&](const std::string &a, const std::string &b) {
            return pass == 0 ? a == b : pass == 1 ? rtrim(a) == rtrim(b) : trim(a) == trim(b);
        };
        // Both sizes are unsigned, so the subtraction below would wrap to a huge number for a
        // block longer than the file.
        if (lines.size() < block.size())
            return std::nullopt;
        const std::size_t last = lines.size() - block.size();
        // With `at_end` one position is tried, the last: a block of 3 in 10 lines must start at 7,
        // wherever `from` is. Otherwise a `from` past `last` leaves the loop nothing to try.
        const std::size_t first = at_end ? last : from;
        for (std::size_t start = first; start <= last; ++start) {
            bool match = true;
            for (std::size_t k = 0; k < block.size() && match; ++k)
                match = same(lines[start + k], block[k]);
            if (match)
                return start;
        }
    }
    return std::nullopt;
}

// Works on the text as a list of lines, changing it hunk by hunk. `cursor` is the line from which
// the next hunk is looked for, so hunks are expected in file order. The first hunk that does not
// fit ends the whole call with an error.
Result<std::string> apply_hunks(const std::string &before, const std::vector<Hunk> &hunks, const std::string &path)
{
    auto lines = split_lines(before);
    // Splitting loses whether the last line was terminated, so it is noted here for joining; an
    // empty file counts as terminated, so lines put into it end with a line break.
    const bool trailing_newline = before.empty() || before.back() == '\n';
    std::size_t cursor = 0;
    for (const auto &hunk : hunks) {
        if (!hunk.anchor.empty()) {
            // The anchor narrows the search but is not required: when no line matches it, the
            // cursor stays. When it is found at index 4, the search starts at 5, unless the hunk's
            // first old line is the anchor itself, which then has to be matched at 4.
            auto anchor = find_block(lines, {hunk.anchor}, cursor, false);
            if (anchor)
                cursor =
                    *anchor + (hunk.old_lines.empty() || trim(hunk.old_lines.front()) != trim(hunk.anchor) ? 1 : 0);
        }
        auto at = find_block(lines, hunk.old_lines, cursor, hunk.at_end);
        if (!at) {
            std::string expected;
            for (const auto &line : hunk.old_lines)
                expected += line + "\n";
            return patch_error("Could not find the lines to change in " + path + ":\n" + expected);
        }
        lines.erase(lines.begin() + static_cast<long>(*at),
                    lines.begin() + static_cast<long>(*at + hunk.old_lines.size()));
        lines.insert(lines.begin() + static_cast<long>(*at), hunk.new_lines.begin(), hunk.new_lines.end());
        // The next search starts behind the new lines rather than in them: 3 new lines put at 4
        // move the cursor to 7.
        cursor = *at + hunk.new_lines.size();
    }
    std::string after;
    for (std::size_t k = 0; k < lines.size(); ++k)
        after += lines[k] + (k + 1 < lines.size() || trailing_newline ? "\n" : "");
    return after;
}

// No value means the file could not be opened, while an empty file gives an empty text; the
// planning and the check after approval rely on that difference.
std::optional<std::string> read_text(const fs::path &file)
{
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One file operation, fully worked out: what was on disk and what will be. The diffs for approval,
// the staging, the change records, the commit and the undo all read from it.
struct Planned {
    std::string type;  // add, update, delete, move
    fs::path file;
    fs::path target;  // where the new text goes (differs from `file` for a move)
    // No value stands for a file that did not exist, as with an add; restore() removes the file in
    // that case.
    std::optional<std::string> before;
    std::string after;
    std::optional<mode_t> mode;  // of the file before the patch
};

// Puts a file back as it was before the patch: its old text, or no file when it was added.
void restore(const fs::path &file, const std::optional<std::string> &before, std::optional<mode_t> mode)
{
    std::error_code ec;
    if (!before) {
        fs::remove(file, ec);
        return;
    }
    (void)file_replace::replace(file, *before, mode);
}

}  // namespace

// Runs in stages whose order matters: parse, plan in memory, ask for approval, check that the
// files are unchanged, stage the new texts, record the changes, then commit. An error before the
// commit returns without replacing or deleting a file; from there on a failure goes through the
// undo loop.
Result<ToolResult> apply_patch_tool(const nlohmann::json &input, ToolContext &context)
{
    std::string text;
    for (const char *key : {"patchText", "patch", "input"})
        if (input.contains(key) && input[key].is_string()) {
            text = input[key];
            break;
        }
    if (text.empty())
        return patch_error("The `patchText` argument is required");
    auto ops = parse_patch(text);
    if (!ops)
        return ops.error();
    std::error_code ec;
    const auto root = fs::canonical(context.directory, ec);

    // Everything is worked out before anything is written, so a patch that does not fit changes nothing.
    std::vector<Planned> plan;
    for (const auto &op : *ops) {
        auto file = paths::confine(context.directory, op.path);
        if (!file)
            return patch_error("Access denied: " + op.path + " is outside the project folder " + context.directory);
        Planned planned{op.type, *file, *file, std::nullopt, {}};
        if (op.type == "add") {
            if (fs::exists(*file, ec))
                return patch_error("Cannot add " + op.path + ": the file exists already");
            planned.after = op.content;
        } else {
            planned.before = read_text(*file);
            // A directory can be opened for reading on POSIX systems, so read_text may return a
            // value for one; the second test turns it away.
            if (!planned.before || fs::is_directory(*file, ec))
                return patch_error("Cannot " + op.type + " " + op.path + ": file not found");
            struct stat existing {};
            // The mask keeps the permission bits and drops the file type: 0100755 becomes 0755.
            // restore() passes the mode on when it writes the old text back.
            if (::stat(file->c_str(), &existing) == 0)
                planned.mode = existing.st_mode & 07777;
            if (op.type == "update") {
                auto after = op.hunks.empty() ? Result<std::string>{*planned.before}
                                              : apply_hunks(*planned.before, op.hunks, op.path);
                if (!after)
                    return after.error();
                planned.after = *after;
                if (!op.move_to.empty()) {
                    auto target = paths::confine(context.directory, op.move_to);
                    if (!target)
                        return patch_error("Access denied: " + op.move_to + " is outside the project folder " +
                                           context.directory);
                    planned.target = *target;
                    // Set even when the target is the file itself; the steps below compare the two
                    // paths and then treat it as an update.
                    planned.type = "move";
                }
            }
        }
        plan.push_back(std::move(planned));
    }

    nlohmann::json files = nlohmann::json::array();
    std::vector<std::string> patterns;
    int additions = 0, deletions = 0;
    for (const auto &item : plan) {
        const auto before = item.before.value_or("");
        const auto after = item.type == "delete" ? std::string{} : item.after;
        const auto counts = text_diff::count(before, after);
        additions += counts.additions;
        deletions += counts.deletions;
        const auto relative = paths::relative(root, item.target);
        patterns.push_back(relative);
        nlohmann::json entry = {{"filePath", item.target.string()},
                                {"relativePath", relative},
                                {"type", item.type},
                                {"before", before},
                                {"after", after},
                                {"additions", counts.additions},
                                {"deletions", counts.deletions}};
        if (item.type == "move")
            entry["movePath"] = item.target.string(), entry["filePath"] = item.file.string();
        files.push_back(entry);
    }
    auto allowed = context.ask("edit", patterns, {{"files", files}});
    if (!allowed)
        return allowed.error();
    // The approval was given for these diffs: a file that someone changed while it waited keeps
    // their text, and the model hears that it must read the file again.
    for (const auto &item : plan) {
        // A missing file reads as no value, the same as an add's `before`, so a file that appeared
        // at that path meanwhile is noticed too.
        const auto now = fs::exists(item.file, ec) ? read_text(item.file) : std::nullopt;
        if (now != item.before)
            return patch_error(paths::relative(root, item.file) +
                               " changed on disk while the patch waited for approval. No file was changed; read the "
                               "file again before patching it.");
    }

    // Every new text is written beside its file first; only when all are written do they replace
    // the files, and a failure on the way puts back the files already replaced.
    std::vector<std::optional<file_replace::Staged>> staged;
    for (const auto &item : plan) {
        if (item.type == "delete") {
            // An empty slot keeps `staged` in step with `plan`, as the commit loop uses one index
            // for both.
            staged.emplace_back();
            continue;
        }
        auto written = file_replace::Staged::write(item.target, item.after);
        if (!written)
            return patch_error("Could not write " + paths::relative(root, item.target) + ": " +
                               written.error().message);
        staged.emplace_back(std::move(*written));
    }
    // Recorded before the files change: a change that happened is never missing from the record that reverts it.
    for (const auto &item : plan) {
        // A move is recorded as two changes, the old path losing its text and the new one gaining
        // it.
        if (item.type == "move" && item.target != item.file) {
            context.record_change(FileChange{context.session_id, context.user_message_id, context.message_id,
                                             item.file.string(), item.before, std::nullopt});
            context.record_change(FileChange{context.session_id, context.user_message_id, context.message_id,
                                             item.target.string(), std::nullopt, item.after});
        } else {
            const auto after = item.type == "delete" ? std::nullopt : std::optional<std::string>{item.after};
            context.record_change(FileChange{context.session_id, context.user_message_id, context.message_id,
                                             item.target.string(), item.before, after});
        }
    }
    std::string summary;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        const auto &item = plan[index];
        const auto relative = paths::relative(root, item.target);
        std::optional<std::string> failure;
        if (item.type == "delete") {
            // fs::remove returns false without an error when there is nothing to remove, so both
            // results are checked.
            if (!fs::remove(item.file, ec) || ec)
                failure = "Could not delete " + relative + ": " + (ec ? ec.message() : std::string{"the file is gone"});
        } else if (auto committed = staged[index]->commit(); !committed) {
            failure = "Could not write " + relative + ": " + committed.error().message;
        } else if (item.type == "move" && item.target != item.file && (!fs::remove(item.file, ec) || ec)) {
            failure = "Could not remove " + paths::relative(root, item.file) + " after moving it";
            // The undo loop starts below this index, so the target that this move has just
            // committed is taken away here.
            restore(item.target, std::nullopt, std::nullopt);
        }
        if (failure) {
            // Goes back from the entry before the failed one: the condition compares, then
            // decrements, so a failure at index 2 undoes 1 and then 0, and one at 0 undoes
            // nothing.
            for (std::size_t done = index; done-- > 0;) {
                const auto &undo = plan[done];
                if (undo.type == "move" && undo.target != undo.file)
                    restore(undo.target, std::nullopt, std::nullopt);
                restore(undo.file, undo.before, undo.mode);
            }
            return patch_error(*failure + ". No file was changed.");
        }
        if (item.type == "delete")
            summary += "D " + relative + "\n";
        else
            summary += std::string{item.type == "add" ? "A " : "M "} + relative + "\n";
    }
    const std::string title = std::to_string(plan.size()) + (plan.size() == 1 ? " file" : " files") + " changed";
    return ToolResult{"Success. Updated the following files:\n" + summary,
                      title,
                      {{"files", files},
                       {"additions", additions},
                       {"deletions", deletions},
                       {"diagnostics", nlohmann::json::object()}}};
}

}  // namespace fernwick
