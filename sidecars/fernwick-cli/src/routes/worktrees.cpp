/*
 * Creates, lists, resets and deletes git worktrees for the project that the request's directory
 * belongs to. Creation runs git, records the worktree in the database and answers; a background
 * task then runs the project's start command and publishes worktree.ready or worktree.failed.
 * Delete and reset first go through owned_worktree, so their forced git commands touch only
 * folders recorded for that project. That check compares path text, so the stored form and the
 * normalized form must stay alike.
 */
#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/process.hpp"
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <filesystem>
#include <thread>

namespace fernwick::routes {
namespace fs = std::filesystem;

namespace {

// Strips only the end, which is enough for the newline that git prints after its answer.
std::string trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The label becomes both a folder name and the last part of a branch name. Refusing '/' keeps it a
// single path component, and git doesn't accept ".." in a branch name. So "v1.2" passes, while
// "a..b", ".x" and "-x" don't.
bool plain_name(const std::string &name)
{
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.')
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return name.find("..") == std::string::npos;
}

std::string default_branch(const std::string &root)
{
    // With --short this prints a name such as "origin/main", so a reset goes to the remote branch
    // as last fetched, not to the local one. It fails when the repository has no such ref, and the
    // local names are tried next.
    auto head = process::run({"git", "symbolic-ref", "--short", "refs/remotes/origin/HEAD"},
                             {.cwd = root, .timeout = std::chrono::seconds(5)});
    if (head.exit_code == 0 && !trim(head.out).empty())
        return trim(head.out);
    for (const char *candidate : {"main", "master"}) {
        auto check = process::run({"git", "rev-parse", "--verify", "--quiet", candidate},
                                  {.cwd = root, .timeout = std::chrono::seconds(5)});
        if (check.exit_code == 0)
            return candidate;
    }
    // Last resort: the branch checked out in the root folder, which git prints as "HEAD" when it
    // is detached.
    auto current =
        process::run({"git", "rev-parse", "--abbrev-ref", "HEAD"}, {.cwd = root, .timeout = std::chrono::seconds(5)});
    return trim(current.out);
}

// The project of the request and the worktree named in the body, which must be one this engine made.
Result<std::pair<nlohmann::json, std::string>> owned_worktree(Services &services, const Request &request)
{
    auto body = body_object(request, false);
    if (!body)
        return body.error();
    auto directory = required_string(*body, "directory");
    if (!directory)
        return directory.error();
    const auto project = services.workspaces->project_for(request.directory);
    // The lookup is by exact text, so "/x/ws/" and "/x/./ws" are both reduced to "/x/ws" first.
    auto normal = fs::path{*directory}.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    // No recorded branch means the folder wasn't created here for this project, even if it is a
    // real worktree, and the caller gets a 403.
    if (!services.database->worktree_branch(project.value("id", ""), normal))
        return ApiError{403, "WorktreeNotOwnedError",
                        "Only worktrees this engine created for the project can be changed: " + *directory};
    return std::pair{project, normal};
}

}  // namespace

void add_worktree_routes(Router &router, Services &services)
{
    router.add("GET", "/experimental/worktree", [&services](Request &request) {
        const auto project = services.workspaces->project_for(request.directory);
        return json(services.database->worktrees(project.value("id", "")));
    });

    router.add("POST", "/experimental/worktree", [&services](Request &request) {
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        auto name = optional_string(*body, "name");
        if (!name)
            return error(name.error());
        const auto project = services.workspaces->project_for(request.directory);
        if (project.value("vcs", "") != "git")
            return error(400, "WorktreeNotGitError", "Workspaces need a git repository: " + request.directory);
        std::string label = name->value_or("");
        // Skips the first four characters of a fresh id and keeps up to eight more, so a generated
        // label has at most 11 characters. It then passes the same name check as one sent by the
        // client.
        if (label.empty())
            label = "ws-" + ids::make("wtr").substr(4, 8);
        if (!plain_name(label))
            return error(bad_request("A workspace name may hold letters, digits, '-', '_' and '.': " + label));
        const std::string root = project.value("worktree", "");
        const auto folder = paths::data_dir() / "worktree" / project.value("id", "") / label;
        std::error_code ec;
        if (fs::exists(folder, ec))
            return error(409, "WorktreeExistsError", "A workspace named " + label + " already exists");
        // Only the parent is made, since git creates the last folder itself. A failure here isn't
        // tested, but git worktree add then fails and reports it.
        fs::create_directories(folder.parent_path(), ec);
        const std::string branch = "velmor/" + label;
        // The -b option makes a new branch, so git refuses if one of that name is left from
        // before. Merging stderr puts git's explanation into the error below.
        auto added = process::run({"git", "worktree", "add", "-b", branch, folder.string()},
                                  {.cwd = root, .timeout = std::chrono::seconds(60), .merge_stderr = true});
        if (added.exit_code != 0)
            return error(400, "WorktreeCreateError", "git worktree add failed: " + trim(added.out));
        // Without its record the worktree could never be reset or deleted through these routes, so
        // a failed insert is undone. The worktree goes first because git won't delete a branch
        // that is checked out in one.
        if (auto stored = services.database->add_worktree(project.value("id", ""), folder.string(), branch); !stored) {
            (void)process::run({"git", "worktree", "remove", "--force", folder.string()},
                               {.cwd = root, .timeout = std::chrono::seconds(60)});
            (void)process::run({"git", "branch", "-D", branch}, {.cwd = root, .timeout = std::chrono::seconds(10)});
            return error(stored.error());
        }
        const std::string directory = folder.string();
        // Read again after the insert, so that the published project reflects the database as it
        // is now.
        auto full = services.workspaces->project(project.value("id", ""));
        if (full)
            services.bus.publish("", "project.updated", *full);
        // Readiness is announced on the stream after the answer, as clients wait for it there. The
        // project's start command (its `commands.start`) prepares the workspace first; when it fails
        // the workspace is announced as failed with the command's last output.
        auto &bus = services.bus;
        const auto commands = full ? full->value("commands", nlohmann::json::object()) : nlohmann::json::object();
        const std::string start = commands.is_object() && commands.contains("start") && commands["start"].is_string()
                                      ? commands["start"].get<std::string>()
                                      : "";
        // The strings are captured by value because the task outlives this handler. The bus is
        // held by reference and has to outlive the background tasks.
        const bool started = services.background.start([&bus, directory, label, branch,
                                                        start](const std::atomic<bool> &stop) {
            // Gives the answer a head start of 50 ms over the event; nothing else orders the two.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!start.empty()) {
                // A server that stops ends the command with it.
                auto prepared = process::run({"/bin/sh", "-c", start}, {.cwd = directory,
                                                                        .timeout = std::chrono::minutes(10),
                                                                        .merge_stderr = true,
                                                                        .max_output = 256 * 1024,
                                                                        .abort = &stop});
                // An aborted command publishes neither event, as the server is stopping rather
                // than the command failing.
                if (prepared.aborted)
                    return;
                if (prepared.exit_code != 0) {
                    auto output = trim(prepared.out);
                    // Keeps the tail, where a failing command usually prints its error: of 5000
                    // bytes, the last 2000 remain behind an ellipsis.
                    if (output.size() > 2000)
                        output = "…" + output.substr(output.size() - 2000);
                    const std::string reason = prepared.timed_out
                                                   ? "timed out after 10 minutes"
                                                   : "failed with exit code " + std::to_string(prepared.exit_code);
                    bus.publish(directory, "worktree.failed",
                                {{"name", label},
                                 {"branch", branch},
                                 {"directory", directory},
                                 {"message", "The start command `" + start + "` " + reason +
                                                 (output.empty() ? "" : ":\n" + output)}});
                    return;
                }
            }
            bus.publish(directory, "worktree.ready", {{"name", label}, {"branch", branch}, {"directory", directory}});
        });
        if (!started)
            return error(503, "ServerStoppingError", "The server is stopping");
        return json({{"name", label}, {"branch", branch}, {"directory", directory}});
    });

    router.add("DELETE", "/experimental/worktree", [&services](Request &request) {
        auto owned = owned_worktree(services, request);
        if (!owned)
            return error(owned.error());
        const auto &[project, directory] = *owned;
        const std::string root = project.value("worktree", "");
        // Read before the record is removed below, since the record is where the branch name comes
        // from.
        const auto branch = services.database->worktree_branch(project.value("id", ""), directory).value_or("");
        auto removed = process::run({"git", "worktree", "remove", "--force", directory},
                                    {.cwd = root, .timeout = std::chrono::seconds(60), .merge_stderr = true});
        std::error_code ec;
        // A git failure counts only while the folder is still there. If someone has already
        // deleted it by hand, the branch and the record are still cleaned up.
        if (removed.exit_code != 0 && fs::exists(directory, ec))
            return error(400, "WorktreeRemoveError", "git worktree remove failed: " + trim(removed.out));
        if (!branch.empty())
            (void)process::run({"git", "branch", "-D", branch}, {.cwd = root, .timeout = std::chrono::seconds(10)});
        // The record goes last, so a removal that git refused leaves the worktree owned and the
        // client can try again.
        if (auto stored = services.database->remove_worktree(project.value("id", ""), directory); !stored)
            return error(stored.error());
        if (auto full = services.workspaces->project(project.value("id", "")))
            services.bus.publish("", "project.updated", *full);
        return json(true);
    });

    router.add("POST", "/experimental/worktree/reset", [&services](Request &request) {
        auto owned = owned_worktree(services, request);
        if (!owned)
            return error(owned.error());
        const auto &[project, directory] = *owned;
        // The target is worked out in the project's root folder, but the reset runs inside the
        // worktree and moves the branch checked out there.
        const auto target = default_branch(project.value("worktree", ""));
        // A hard reset discards commits and changes to tracked files but leaves untracked ones,
        // which the clean afterwards removes. Without -x, that clean keeps ignored files such as
        // build output.
        auto reset = process::run({"git", "reset", "--hard", target},
                                  {.cwd = directory, .timeout = std::chrono::seconds(60), .merge_stderr = true});
        if (reset.exit_code != 0)
            return error(400, "WorktreeResetError", "git reset failed: " + trim(reset.out));
        (void)process::run({"git", "clean", "-fd"}, {.cwd = directory, .timeout = std::chrono::seconds(60)});
        return json(true);
    });
}

}  // namespace fernwick::routes
