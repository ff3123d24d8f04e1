/*
 * Looks for a Python interpreter by starting candidates as child processes and reading what they
 * print. check_python_status is the entry point: it settles on the managed interpreter if that
 * exists, and otherwise asks find_system_python, which goes through `which` and then the fixed
 * paths. Child processes are started through probe(), which applies the time limit. A candidate
 * that fails, hangs or prints nothing is passed over and does not become an error for the caller.
 */
#include "python/discovery.hpp"

#include <cstdlib>
#include <cstring>

#include "files/utf8.hpp"
#include "framework/plugins/shell.hpp"
#include "python/paths.hpp"
#include "python/say.hpp"

namespace velmor::python {

namespace fs = std::filesystem;

namespace {

// The f-string is a syntax error before Python 3.6, so an older `python` exits with a failure and
// is rejected by verify_python_usable.
constexpr std::string_view version_one_liner =
    "import sys; print(f'Python {sys.version_info.major}.{sys.version_info.minor}.{sys.version_info.micro}')";

// Text made only of white space gives an empty string, which callers treat as no answer.
std::string trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string{text.substr(first, last - first + 1)};
}

// Used for log lines only: Some("Python 3.11.4") or None.
std::string quoted(const std::optional<std::string> &version)
{
    return version ? "Some(\"" + *version + "\")" : "None";
}

// A program that ran and failed still comes back as a value, so callers must look at `signal` and
// `code` themselves. An error here means there is no completed run; of those, only a timeout is
// logged.
framework::Result<framework::shell::Completed> probe(const std::string &program, std::vector<std::string> args,
                                                     const DiscoveryOptions &options)
{
    framework::shell::CommandSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    auto completed = framework::shell::run(spec, options.probe_limit);
    if (!completed && completed.error().code == framework::ErrorCode::Timeout)
        say("⚠️  " + program + " did not answer within " + std::to_string(options.probe_limit.count()) + " ms");
    return completed;
}

std::optional<fs::path> which(const std::string &name, const DiscoveryOptions &options)
{
    auto found = probe("which", {name}, options);
    if (!found || found->signal || found->code != 0)
        return std::nullopt;
    auto text = trimmed(found->stdout_text);
    if (text.empty())
        return std::nullopt;
    // Without a newline, find() gives npos and substr() keeps the whole text.
    // "/a/python3\r\n/b/python3" is cut to "/a/python3\r", and the next step removes the carriage
    // return.
    auto line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return fs::path{line};
}

// Compares the path as text after normalising it, so "/usr/bin/./python3" matches too and the file
// itself is not touched.
bool is_macos_stub(const fs::path &path)
{
    return path.lexically_normal() == fs::path{"/usr/bin/python3"};
}

// Checks existence only, following links; a failing lookup counts as no. Whether the file can run
// Python is not decided here.
bool is_usable_file(const fs::path &path)
{
    std::error_code error;
    return fs::exists(path, error);
}

PythonStatus not_installed(bool uv_available)
{
    return PythonStatus{false, std::nullopt, std::nullopt, uv_available};
}

}  // namespace

framework::OrderedJson to_json(const PythonStatus &status)
{
    auto optional = [](const std::optional<std::string> &text) {
        // A missing value becomes null instead of dropping its key, so the object has the same
        // four keys in every state.
        return text ? framework::OrderedJson(*text) : framework::OrderedJson(nullptr);
    };
    return framework::OrderedJson{{"installed", status.installed},
                           {"python_path", optional(status.python_path)},
                           {"version", optional(status.version)},
                           {"uv_available", status.uv_available}};
}

std::optional<std::string> verify_python_usable(const fs::path &path, const DiscoveryOptions &options)
{
    auto ran = probe(path.string(), {"-c", std::string{version_one_liner}}, options);
    if (!ran)
        return std::nullopt;
    if (ran->signal || ran->code != 0) {
        say("⚠️  Python at " + path_text(path) + " exists but cannot execute code");
        return std::nullopt;
    }
    auto text = trimmed(files::lossy_utf8(ran->stdout_text));
    if (text.empty())
        return std::nullopt;
    if (text.starts_with("Python "))
        return text;
    // The one-liner prints the word itself. This covers an interpreter that answers with a bare
    // number: "3.10.2" becomes "Python 3.10.2".
    return "Python " + text;
}

std::optional<std::string> interpreter_version(const fs::path &path, const DiscoveryOptions &options)
{
    auto ran = probe(path.string(), {"--version"}, options);
    if (!ran)
        return std::nullopt;
    // Old interpreters, Python 2 among them, print their version to standard error, so that stream
    // is read when the first is blank. The exit status is ignored on purpose: the caller has
    // already decided that this interpreter counts.
    for (const auto *stream : {&ran->stdout_text, &ran->stderr_text}) {
        auto text = trimmed(files::lossy_utf8(*stream));
        if (!text.empty())
            return text;
    }
    return std::nullopt;
}

// Returns the first candidate that can run code. With the default options up to six probes run one
// after another, two for `which`, two for its answers and two for the fixed paths, so at 10 s each
// the search can take about a minute.
std::optional<std::pair<std::string, std::string>> find_system_python(const DiscoveryOptions &options)
{
    auto accept = [&](const fs::path &candidate) -> std::optional<std::pair<std::string, std::string>> {
        auto version = verify_python_usable(candidate, options);
        if (!version)
            return std::nullopt;
        say("✅ Found system Python at: " + path_text(candidate) + " (version: " + quoted(version) + ")");
        return std::pair{path_text(candidate), *version};
    };

    for (const char *name : {"python3", "python"}) {
        auto candidate = which(name, options);
        if (!candidate)
            continue;
        // Must come before accept(), which would run the file. Skipping it moves on to `python`
        // instead of ending the search.
        if (is_macos_stub(*candidate)) {
            say("⚠️  Skipping /usr/bin/python3 (macOS CLT stub)");
            continue;
        }
        if (auto found = accept(*candidate))
            return found;
    }
    for (const auto &candidate : options.fixed_candidates) {
        // Missing paths are dropped before any process is started.
        if (!is_usable_file(candidate) || is_macos_stub(candidate))
            continue;
        if (auto found = accept(candidate))
            return found;
    }
    say("⚠️  No system Python found");
    return std::nullopt;
}

framework::Result<PythonStatus> check_python_status(bool uv_available, const DiscoveryOptions &options)
{
    say(std::string{"🔍 Checking Python status... (uv_available: "} + (uv_available ? "true" : "false") + ")");

    // The one step whose failure is returned as an error; everything after it ends in a status.
    auto binary = python_binary_path();
    if (!binary)
        return binary.error();

    const char *force = std::getenv("VELMOR_FORCE_NO_PYTHON");
    // Only the exact value "1" counts, and it hides just the system interpreters: a managed one
    // that exists still wins.
    if (force && std::strcmp(force, "1") == 0 && !is_usable_file(*binary)) {
        say("⚠️  [DEBUG] VELMOR_FORCE_NO_PYTHON=1 — pretending Python is not installed");
        return not_installed(uv_available);
    }

    say("🔍 Checking Velmor venv at: " + path_text(*binary));
    // Existence alone makes it installed. If the interpreter is broken, the status keeps its path
    // with no version, and the system is not searched.
    if (is_usable_file(*binary)) {
        auto version = interpreter_version(*binary, options);
        say("✅ Found Velmor Python: " + path_text(*binary) + " (version: " + quoted(version) + ")");
        return PythonStatus{true, path_text(*binary), version, uv_available};
    }

    say("🔍 Checking system Python...");
    auto system = find_system_python(options);
    if (!system) {
        say("❌ No Python installation found");
        return not_installed(uv_available);
    }
    return PythonStatus{true, system->first, system->second, uv_available};
}

}  // namespace velmor::python
