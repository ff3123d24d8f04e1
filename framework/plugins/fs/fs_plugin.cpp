/*
 * Offers the file operations to the page as commands. handle runs on the calling thread and checks
 * the command name, the path argument and the granted scopes, then queues the work, so slow file
 * access does not hold up the caller. On a worker, run calls the matching fs_access function and
 * resolves or rejects the responder with the outcome. Once handle has returned true, the responder
 * is the only way an answer reaches the page.
 */
#include "file_access.hpp"

#include "framework/base64.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "framework/workers.hpp"

#include <algorithm>
#include <functional>
#include <optional>

namespace framework::plugins {

namespace {

constexpr std::string_view outside_scope = "The path is outside the allowed folders";
constexpr std::string_view not_absolute = "The path must be absolute";

// Both the path as given and where its links lead must be allowed: a link inside an allowed
// folder must not open the files it points to elsewhere.
bool in_scope(const ResolvedScopes &scopes, const std::filesystem::path &path)
{
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(path, error);
    return path_in_scopes(scopes, path.string()) && (error || path_in_scopes(scopes, real.string()));
}

// Callers must name T, because it cannot be deduced from the lambda they pass for to_json.
template <typename T>
void answer(const Responder &responder, Result<T> result, const std::function<Json(T &)> &to_json)
{
    if (result)
        responder.resolve(to_json(*result));
    else
        responder.reject(result.error().message);
}

// File reads for the page, within the path scopes of the grant. The work runs on the workers.
class FsPlugin final : public Plugin {
public:
    std::string_view name() const override { return "fs"; }

    bool handle(App &, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        // Keep this list in step with the branches of run: a name that is here but has no branch
        // there would be queued and never answered.
        static const std::vector<std::string_view> commands = {"read_text_file", "read_file", "stat", "read_dir",
                                                               "exists", "write_text_file", "write_file", "mkdir"};
        if (std::find(commands.begin(), commands.end(), command) == commands.end())
            return false;

        // A missing path becomes null, which the string check then rejects like any other wrong
        // type.
        auto path_value = invocation.args.value("path", Json());
        if (!path_value.is_string()) {
            responder.reject(invalid_args_text("path", invocation.command, "expected a string"));
            return true;
        }
        // Normalizing comes before the scope check so that ".." cannot hide in the text:
        // "/a/sub/../../x" is checked, and later opened, as "/x".
        auto path = std::filesystem::path(path_value.get<std::string>()).lexically_normal();
        if (!path.is_absolute()) {
            responder.reject(std::string{not_absolute});
            return true;
        }
        if (invocation.scopes.checked && !in_scope(invocation.scopes, path)) {
            responder.reject(std::string{outside_scope});
            return true;
        }

        // The job runs after this call has returned, so it takes copies; command is only a view of
        // text owned by the caller.
        std::string name{command};
        Json args = invocation.args;
        workers::submit([name, path, args, responder] { run(name, path, args, responder); });
        return true;
    }

private:
    static void run(const std::string &command, const std::filesystem::path &path, const Json &args,
                    const Responder &responder)
    {
        if (command == "read_text_file") {
            answer<std::string>(responder, fs_access::read_text_file(path), [](std::string &text) { return Json(text); });
        } else if (command == "read_file") {
            // The bytes may be anything, which a JSON string cannot hold, so they travel as
            // base64.
            answer<std::string>(responder, fs_access::read_file(path),
                                [](std::string &bytes) { return Json(base64::encode(bytes)); });
        } else if (command == "stat") {
            answer<Json>(responder, fs_access::stat(path), [](Json &info) { return info; });
        } else if (command == "read_dir") {
            answer<Json>(responder, fs_access::read_dir(path), [](Json &list) { return list; });
        } else if (command == "exists") {
            // Never rejects: a path that cannot be examined resolves to false.
            responder.resolve(fs_access::exists(path));
        } else if (command == "write_text_file" || command == "write_file") {
            // Without data this is an empty string, and the command writes an empty file.
            auto data = args.value("data", Json(""));
            if (!data.is_string()) {
                responder.reject(invalid_args_text("data", "plugin:fs|" + command, "expected a string"));
                return;
            }
            // Text is written as given. For write_file the decoder replaces it and leaves it empty
            // when the input is not base64.
            std::optional<std::string> bytes = data.get<std::string>();
            if (command == "write_file")
                bytes = base64::decode(*bytes);
            // This has to come before write_file, which would empty an existing file as soon as it
            // opens it.
            if (!bytes) {
                responder.reject(invalid_args_text("data", "plugin:fs|" + command, "expected base64 text"));
                return;
            }
            auto written = fs_access::write_file(path, *bytes);
            written ? responder.resolve(nullptr) : responder.reject(written.error().message);
        } else if (command == "mkdir") {
            // Without "recursive" only the last folder is created, and its parent must exist.
            auto made = fs_access::make_dir(path, args.value("recursive", false));
            made ? responder.resolve(nullptr) : responder.reject(made.error().message);
        }
    }
};

}  // namespace

std::unique_ptr<Plugin> fs() { return std::make_unique<FsPlugin>(); }

}  // namespace framework::plugins
