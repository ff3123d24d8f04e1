#include "python/uv_runner.hpp"

#include <unistd.h>

#include <cstdlib>

#include "files/utf8.hpp"
#include "python/messages.hpp"
#include "python/say.hpp"

namespace velmor::python {

using framework::Error;
using framework::ErrorCode;

namespace {

// The product's mirror of the standalone Python builds, and a public mirror of the Package Index.
constexpr std::string_view builtin_python_install_mirror = "https://downloads.velmor.cn/downloads/python";
constexpr std::string_view builtin_index_url = "https://mirrors.tuna.tsinghua.edu.cn/pypi/web/simple";

std::string trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string{text.substr(first, last - first + 1)};
}

// Offline runs and tests point the mirrors at local copies, the way the updater's endpoints are.
std::string configured(const char *variable, std::string_view builtin)
{
    const char *value = std::getenv(variable);
    return value && *value ? std::string{value} : std::string{builtin};
}

}  // namespace

UvSettings default_uv_settings()
{
    return UvSettings{framework::shell::sidecar_path("uv"),
                      configured("VELMOR_PYTHON_INSTALL_MIRROR", builtin_python_install_mirror),
                      configured("VELMOR_PYTHON_INDEX_URL", builtin_index_url)};
}

UvRunner::UvRunner(UvSettings settings) : m_settings(std::move(settings)) {}

framework::Result<std::string> UvRunner::run(const std::vector<std::string> &args, const ChildStarted &started) const
{
    if (::access(m_settings.program.c_str(), X_OK) != 0)
        return Error{ErrorCode::NotFound,
                     std::string{messages::uv_lookup_failed} + std::string{messages::uv_not_found} + m_settings.program};

    framework::shell::CommandSpec spec;
    spec.program = m_settings.program;
    spec.args = args;
    spec.env["UV_PYTHON_INSTALL_MIRROR"] = m_settings.python_install_mirror;
    spec.env["UV_INDEX_URL"] = m_settings.index_url;
    // uv and the installers it starts share one process group, so a cancel stops all of them.
    spec.new_process_group = true;

    // Both streams are kept as uv wrote them: its progress lines end in carriage returns and a
    // long line stays whole.
    auto completed = framework::shell::run(spec, std::nullopt, started);
    if (!completed)
        return Error{ErrorCode::Unavailable, std::string{messages::uv_run_failed} + completed.error().message};
    if (completed->code != 0 || completed->signal)
        return Error{ErrorCode::Io, std::string{messages::uv_failed} + files::lossy_utf8(completed->stderr_text)};
    return files::lossy_utf8(completed->stdout_text);
}

bool UvRunner::available() const
{
    auto version = run({"--version"});
    if (!version) {
        say("⚠️  uv not available: " + version.error().message);
        return false;
    }
    say("✅ uv available: " + trimmed(*version));
    return true;
}

}  // namespace velmor::python
