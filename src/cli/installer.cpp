/*
 * Installs the engine as the user's command-line program and keeps that copy in step with the app.
 * Both entry points take one lock and share install_unlocked, which writes the install script to a
 * private folder, runs it and removes it. The sync first asks the installed program for its
 * version and installs only when decide_sync does not answer UpToDate. Programs are started
 * through the `run` callback handed in by the caller.
 */
#include "cli/installer.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/semver.hpp"
#include "files/utf8.hpp"

namespace velmor::cli {

using framework::Error;
using framework::ErrorCode;

namespace {

// The menu install and the start-up sync share the install path; one runs at a time.
std::mutex install_lock;

// Bounds the wait for an installed program that hangs, since the lock is held during the query.
constexpr std::chrono::seconds version_query_limit{10};

// ENOENT (2) gives "No such file or directory (os error 2)".
std::string system_error(int code)
{
    return std::string{std::strerror(code)} + " (os error " + std::to_string(code) + ")";
}

std::string trim(std::string text)
{
    auto first = text.find_first_not_of(" \t\r\n\v\f");
    // Text made only of blanks has no first character to keep and gives an empty string.
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// A folder only we can enter, holding the script while it runs; removed with it afterwards.
class ScriptFolder {
public:
    // rmdir removes only empty folders, so the script has to go first. Each path is set only once
    // its file or folder exists, so a write that failed halfway is cleaned up too.
    ~ScriptFolder()
    {
        if (!m_script.empty())
            ::unlink(m_script.c_str());
        if (!m_folder.empty())
            ::rmdir(m_folder.c_str());
    }

    framework::Result<std::filesystem::path> write(std::string_view text)
    {
        // mkdtemp replaces the six X in place and creates the folder with access for its owner
        // only.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-install.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return Error{ErrorCode::Io, "Failed to write install script: " + system_error(errno)};
        m_folder = pattern;

        auto script = m_folder / "velmor-install.sh";
        // O_EXCL makes the call fail instead of opening a file that already exists.
        int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error{ErrorCode::Io, "Failed to write install script: " + system_error(errno)};
        m_script = script;
        std::size_t written = 0;
        // One write may take only part of the text, so the loop goes on from what was accepted and
        // repeats a call broken off by a signal.
        while (written < text.size()) {
            ssize_t count = ::write(fd, text.data() + written, text.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                // Saved before close, which may change errno.
                int code = errno;
                ::close(fd);
                return Error{ErrorCode::Io, "Failed to write install script: " + system_error(code)};
            }
            written += static_cast<std::size_t>(count);
        }
        ::close(fd);
        // The script becomes executable only after it is complete and closed; Linux refuses to run
        // a file that is still open for writing.
        if (::chmod(script.c_str(), 0755) != 0)
            return Error{ErrorCode::Io, "Failed to set script permissions: " + system_error(errno)};
        return script;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_script;
};

// The caller must hold install_lock. It is not taken here because sync_cli already owns it when it
// calls, and locking a std::mutex twice from one thread is not allowed.
framework::Result<std::string> install_unlocked(const std::filesystem::path &engine, const RunProgram &run)
{
    std::error_code error;
    // With the error code the check answers false instead of throwing when the path cannot be
    // examined.
    if (!std::filesystem::exists(engine, error))
        return Error{ErrorCode::NotFound, "Sidecar binary not found"};

    // Declared outside the block so the outcome outlives the script folder; the initial error is
    // replaced by the result of the run.
    framework::Result<framework::shell::Completed> completed = Error{};
    {
        // Must live until the run returns, because its destructor deletes the script being run.
        ScriptFolder folder;
        auto script = folder.write(installer_script());
        if (!script)
            return script.error();
        framework::shell::CommandSpec spec;
        spec.program = script->string();
        spec.args = {"--binary", engine.string()};
        // No time limit is given here, unlike for the version query.
        completed = run(spec, std::nullopt);
    }
    if (!completed)
        return Error{ErrorCode::Io, "Failed to run install script: " + completed.error().message};
    // A script ended by a signal counts as failed whatever its code says.
    if (completed->code != 0 || completed->signal)
        return Error{ErrorCode::Io, "Install script failed: " + files::lossy_utf8(completed->stderr_text)};

    // The reported path is worked out from HOME, not read from the script's output.
    auto path = get_cli_install_path();
    if (!path)
        return Error{ErrorCode::NotFound, "Could not determine install path"};
    return files::lossy_utf8(path->string());
}

}  // namespace

std::optional<std::filesystem::path> get_cli_install_path()
{
    const char *home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    // With HOME=/home/u this is /home/u/.velmor/bin/velmor.
    return std::filesystem::path{home} / ".velmor/bin" / "velmor";
}

framework::Result<std::string> install_cli(const std::filesystem::path &engine, const RunProgram &run)
{
    std::lock_guard lock{install_lock};
    return install_unlocked(engine, run);
}

framework::Result<void> sync_cli(const std::filesystem::path &engine, std::string_view app_version,
                                 const RunProgram &run, std::ostream &out)
{
    // Held from the version query through the install, so a menu install cannot change the program
    // in between.
    std::lock_guard lock{install_lock};
    auto installed = get_cli_install_path();
    std::error_code error;
    // Having no installed program is a normal outcome: the sync succeeds without creating one.
    if (!installed || !std::filesystem::exists(*installed, error)) {
        out << "No CLI installation found, skipping sync\n" << std::flush;
        return {};
    }

    framework::shell::CommandSpec spec;
    spec.program = installed->string();
    spec.args = {"--version"};
    auto completed = run(spec, std::chrono::duration_cast<std::chrono::milliseconds>(version_query_limit));
    if (!completed)
        return Error{ErrorCode::Io, "Failed to get CLI version: " + completed.error().message};
    if (completed->code != 0 || completed->signal)
        return Error{ErrorCode::Io, "Failed to get CLI version"};

    // Program output usually ends in a newline, which is removed before parsing.
    auto text = trim(files::lossy_utf8(completed->stdout_text));
    auto version = framework::parse_semver(text);
    if (!version)
        return Error{ErrorCode::InvalidArgument, "Failed to parse CLI version '" + text + "': " + version.error().message};
    // Both versions must parse before anything is compared, so unreadable text ends in an error
    // and not in an install.
    auto app = framework::parse_semver(app_version);
    if (!app)
        return Error{ErrorCode::Internal, "Failed to parse CLI version '" + std::string{app_version} + "': " + app.error().message};

    if (decide_sync(*version, *app) == SyncDecision::UpToDate) {
        out << "CLI version " << framework::to_string(*version) << " is up to date (app version: " << framework::to_string(*app)
            << "), skipping sync\n" << std::flush;
        return {};
    }
    out << "CLI version " << framework::to_string(*version) << " is older than app version " << framework::to_string(*app) << ", syncing\n"
        << std::flush;
    // Calls the variant without locking, as the lock is already held here.
    auto result = install_unlocked(engine, run);
    if (!result)
        return result.error();
    out << "Synced installed CLI\n" << std::flush;
    return {};
}

}  // namespace velmor::cli
