/*
 * Implements a small command set shaped like uv on top of the system's Python: one command records
 * an interpreter, one creates a virtual environment, one installs packages through pip. The
 * install command leaves a symlink in a per-version directory under the install root, and
 * environment creation later looks there, falling back to the system interpreter if nothing was
 * recorded. Package installation ignores that record and runs the interpreter of the environment
 * it is given. State passes between commands only through the file system and environment
 * variables. Each command checks its arguments before it starts a process or touches the disk.
 */
#include "commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "process.hpp"

namespace uv_stand_in {

namespace fs = std::filesystem;

namespace {

// Debian's python3 (with python3-venv) stands in for the standalone builds uv would download.
constexpr const char *system_python = "/usr/bin/python3";
// Importing venv and ensurepip makes Python exit with an error if either is absent, so one run
// tests for both and yields the version. The slice keeps three numbers, as in "3.11.2".
constexpr const char *probe_script =
    "import sys, venv, ensurepip; print('%d.%d.%d' % sys.version_info[:3])";

// Only prints and returns the code; it does not end the process, so callers must return its
// result. Failures of the file system or a missing interpreter also go through here and share code
// 2.
int usage_error(const std::string &message)
{
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 2;
}

// An empty variable counts as unset, so callers fall through to their next choice instead of
// working with an empty path or URL.
std::optional<std::string> variable(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string{value};
}

// The first variable that is set wins, in the order tested. Both installing and looking up
// interpreters resolve the root here, so they agree only while these variables stay the same
// between commands.
fs::path install_dir()
{
    if (auto dir = variable("UV_PYTHON_INSTALL_DIR"))
        return *dir;
    if (auto data = variable("XDG_DATA_HOME"))
        return fs::path{*data} / "uv" / "python";
    return fs::path{variable("HOME").value_or("/")} / ".local" / "share" / "uv" / "python";
}

bool looks_like_version(const std::string &request)
{
    // The empty test must come first, since it guards the later look at the first character.
    // "3.12" passes; "cpython-3.12", ">=3.12" and ".3" do not.
    return !request.empty() && request.find_first_not_of("0123456789.") == std::string::npos && request[0] != '.';
}

// "3.11.2" satisfies "3", "3.11" and "3.11.2", not "3.12" or "3.1".
bool satisfies(const std::string &version, const std::string &request)
{
    // The added dot keeps the match on whole components: "3.1" becomes "3.1.", which is no prefix
    // of "3.11.2".
    return version == request || version.starts_with(request + ".");
}

// The system interpreter with venv and ensurepip, and its version.
std::optional<std::pair<std::string, std::string>> base_interpreter()
{
    if (!is_executable(system_python))
        return std::nullopt;
    auto probed = run_captured({system_python, "-c", probe_script});
    if (!probed || probed->code != 0)
        return std::nullopt;
    // Cuts the newline that print adds, because the version becomes part of a directory name. If
    // there is no newline, find gives npos and the whole output is kept.
    auto version = probed->out.substr(0, probed->out.find('\n'));
    return std::pair{std::string{system_python}, version};
}

// A Python that `uv python install` recorded earlier, else the base interpreter.
std::optional<std::string> managed_interpreter()
{
    std::error_code error;
    // With the error code passed in, a missing install directory gives an empty range instead of
    // an exception, and the base interpreter is tried next. Iteration order is unspecified, so
    // with several recorded versions any one of them may be returned.
    for (const auto &entry : fs::directory_iterator(install_dir(), error)) {
        auto candidate = entry.path() / "bin" / "python3";
        if (entry.path().filename().string().starts_with("cpython-") && is_executable(candidate.string()))
            return candidate.string();
    }
    if (auto base = base_interpreter())
        return base->first;
    return std::nullopt;
}

// Tests the scheme prefix only; the rest of the URL is not examined.
bool valid_mirror(const std::string &url)
{
    return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("file://");
}

// pip's index options for UV_INDEX_URL: a local folder of wheels, or a simple-API index.
std::vector<std::string> index_options()
{
    auto index = variable("UV_INDEX_URL");
    if (!index)
        return {};
    std::string folder;
    if (index->starts_with("file://"))
        folder = index->substr(7);
    else if (index->starts_with("/"))
        folder = *index;
    // --no-index keeps pip from also consulting its default index, so packages come from the
    // folder alone.
    if (!folder.empty())
        return {"--no-index", "--find-links", folder};
    return {"--index-url", *index};
}

}  // namespace

int python_install(const std::vector<std::string> &args)
{
    if (args.size() != 1 || !looks_like_version(args[0]))
        return usage_error("expected one Python version, as in `uv python install 3.12`");
    // An unset mirror is fine. A set one is only validated, since the interpreter comes from the
    // local system and nothing is downloaded.
    if (auto mirror = variable("UV_PYTHON_INSTALL_MIRROR"); mirror && !valid_mirror(*mirror))
        return usage_error("invalid UV_PYTHON_INSTALL_MIRROR: " + *mirror);

    auto base = base_interpreter();
    if (!base)
        return usage_error(std::string{"no usable CPython with venv support at "} + system_python);

    // The directory carries the version found, not the one requested. The "cpython-" prefix and
    // the bin/python3 below it must match what managed_interpreter looks for.
    auto target = install_dir() / ("cpython-" + base->second + "-linux");
    std::error_code error;
    fs::create_directories(target / "bin", error);
    if (error)
        return usage_error("failed to create " + (target / "bin").string() + ": " + error.message());
    auto link = target / "bin" / "python3";
    // create_symlink fails if the name already exists, so removing the old link first lets the
    // command be repeated. The error checked below is the one from create_symlink, which
    // overwrites the result of the removal.
    fs::remove(link, error);
    fs::create_symlink(base->first, link, error);
    if (error)
        return usage_error("failed to link " + link.string() + ": " + error.message());

    // Only the system's interpreter is on offer: a request for another version is told so plainly.
    if (!satisfies(base->second, args[0]))
        std::fprintf(stderr, "warning: Python %s is not available; this uv provides Python %s only\n", args[0].c_str(),
                     base->second.c_str());
    // Reached after the warning too, so a mismatch still succeeds: asking for 3.12 where the
    // system has 3.11.2 records 3.11.2 and returns 0.
    std::fprintf(stderr, "Installed Python %s at %s\n", base->second.c_str(), target.c_str());
    return 0;
}

int venv(const std::vector<std::string> &args)
{
    std::optional<std::string> path;
    bool clear = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A --python with no value after it fails the second test, starts with a dash and so ends
        // as an unexpected argument. A second path is rejected the same way.
        if (args[i] == "--clear")
            clear = true;
        else if (args[i] == "--python" && i + 1 < args.size())
            ++i;  // the recorded installation serves every request
        else if (!args[i].starts_with("-") && !path)
            path = args[i];
        else
            return usage_error("unexpected argument '" + args[i] + "' found");
    }
    if (!path)
        return usage_error("expected the path of the virtual environment");

    auto interpreter = managed_interpreter();
    if (!interpreter)
        return usage_error("no Python installation found; run `uv python install` first");

    std::fprintf(stderr, "Creating virtual environment at: %s\n", path->c_str());
    std::vector<std::string> command{*interpreter, "-m", "venv"};
    if (clear)
        command.push_back("--clear");
    command.push_back(*path);
    // The exit status of Python's venv module becomes the result of this command.
    return run_inherited(command);
}

int pip_install(const std::vector<std::string> &args)
{
    if (args.empty() || args[0] != "install")
        return usage_error("only `uv pip install` is supported");
    std::optional<std::string> target;
    std::vector<std::string> packages;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The target must still be unset, so a repeated --python is reported as unexpected and
        // does not replace the first.
        if (args[i] == "--python" && i + 1 < args.size() && !target)
            target = args[++i];
        else if (args[i].starts_with("-"))
            return usage_error("unexpected argument '" + args[i] + "' found");
        else
            packages.push_back(args[i]);
    }
    if (!target)
        return usage_error("expected --python <environment>");
    if (packages.empty())
        return usage_error("the following required arguments were not provided:\n  <PACKAGE>");

    // The value may name an environment directory or an interpreter itself: "/opt/env" becomes
    // "/opt/env/bin/python3" if it is a directory, and anything else is used unchanged.
    auto interpreter = fs::is_directory(*target) ? (fs::path{*target} / "bin" / "python3").string() : *target;
    if (!is_executable(interpreter))
        return usage_error("no virtual environment found at `" + *target + "`");

    std::vector<std::string> command{interpreter, "-m", "pip", "install", "--disable-pip-version-check",
                                     "--no-input", "--progress-bar", "off"};
    auto index = index_options();
    command.insert(command.end(), index.begin(), index.end());
    // Ends pip's option parsing, so what follows is read as requirements. The index options must
    // therefore be inserted before it.
    command.push_back("--");
    command.insert(command.end(), packages.begin(), packages.end());
    // uv reads no pip configuration, so neither pip.conf nor PIP_* variables may redirect the install.
    return run_inherited(command, {{"PIP_CONFIG_FILE", "/dev/null"}}, "PIP_");
}

}  // namespace uv_stand_in
