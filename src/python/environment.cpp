/*
 * Builds a managed Python environment by driving uv through four stages: install Python, create
 * the venv, install the base packages, verify the interpreter. setup() claims the object with
 * begin_setup(), emits an event ahead of each stage, and passes each uv command through step(),
 * which publishes the running child in m_child. cancel() comes from another thread: it raises
 * m_cancel_requested, kills that child, then waits on m_idle until end_setup() has cleared
 * m_running, and then deletes the folder. m_mutex guards the two flags and the child pointer; it
 * is not held while uv runs.
 */
#include "python/environment.hpp"

#include <filesystem>

#include "python/messages.hpp"
#include "python/paths.hpp"
#include "python/say.hpp"

namespace velmor::python {

namespace fs = std::filesystem;
using framework::Error;
using framework::ErrorCode;

namespace {

// Passed to both the install and the venv step, so the venv asks for the version that was just
// installed.
constexpr std::string_view python_version = "3.12";
const std::vector<std::string> base_packages{"numpy",    "pandas",   "openpyxl", "xlrd",
                                             "matplotlib", "requests", "chardet",  "python-docx"};

// A stopped installer is killed at once, so its set-up ends quickly; this only bounds a cancel
// that waits on a set-up stuck outside uv.
constexpr auto cancel_wait_limit = std::chrono::seconds(60);

// An event for a stage that is starting: not done, no error.
SetupProgress step_event(std::string_view stage, std::string_view message, double progress)
{
    return SetupProgress{std::string{stage}, std::string{message}, progress, false, std::nullopt};
}

Error cancelled_error()
{
    // This text doubles as the marker by which prefixed() recognises a cancel, so both must use
    // the same constant.
    return Error{ErrorCode::Unavailable, std::string{messages::setup_cancelled}};
}

// A step's failure in the set-up's words; a cancelled step ends the set-up as cancelled.
Error prefixed(std::string_view prefix, const Error &error)
{
    // Compared by text because other failures share the Unavailable code. Without this a cancel
    // during the venv step would read "Failed to create venv: Installation cancelled by user".
    if (error.message == messages::setup_cancelled)
        return error;
    return Error{error.code, std::string{prefix} + error.message};
}

std::string bracketed(const std::vector<std::string> &names)
{
    // For the log line: numpy and pandas give ["numpy", "pandas"], and an empty list gives [].
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text;
}

std::vector<std::string> pip_install_args(const fs::path &env, const std::vector<std::string> &packages)
{
    // --python aims uv's pip at the managed environment. Each package stays an argument of its
    // own.
    std::vector<std::string> args{"pip", "install", "--python", path_text(env)};
    args.insert(args.end(), packages.begin(), packages.end());
    return args;
}

}  // namespace

framework::OrderedJson to_json(const SetupProgress &progress)
{
    using framework::OrderedJson;
    // The error key is present in each event, as null when there is no error, so a reader need not
    // test for the key.
    return OrderedJson{{"stage", progress.stage},
                       {"message", progress.message},
                       {"progress", progress.progress},
                       {"done", progress.done},
                       {"error", progress.error ? OrderedJson(*progress.error) : OrderedJson(nullptr)}};
}

PythonEnvironment::PythonEnvironment(UvSettings uv, DiscoveryOptions discovery)
    : m_uv(std::move(uv)), m_discovery(std::move(discovery))
{
}

framework::Result<PythonStatus> PythonEnvironment::check_status() const
{
    return check_python_status(m_uv.available(), m_discovery);
}

bool PythonEnvironment::begin_setup()
{
    // Testing and setting m_running under one lock keeps two threads from both starting a set-up.
    std::lock_guard lock(m_mutex);
    if (m_running)
        return false;
    m_running = true;
    m_cancel_requested = false;
    return true;
}

// Clears the state under the lock and then wakes cancel(), whose wait tests m_running. The cancel
// flag is cleared too, so it does not outlive the set-up it was meant for.
void PythonEnvironment::end_setup()
{
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_cancel_requested = false;
        m_child.reset();
    }
    m_idle.notify_all();
}

bool PythonEnvironment::cancel_requested() const
{
    std::lock_guard lock(m_mutex);
    return m_cancel_requested;
}

// Closes the gap between step()'s first check and the start of uv. A cancel in that gap finds no
// child to kill, but has set the flag; since both sides use m_mutex, either cancel() sees the
// child or this sees the flag.
void PythonEnvironment::attach(const std::shared_ptr<framework::shell::Child> &child)
{
    bool stop_now = false;
    {
        std::lock_guard lock(m_mutex);
        m_child = child;
        stop_now = m_cancel_requested;
    }
    if (stop_now)
        (void)child->kill();
}

framework::Result<std::string> PythonEnvironment::step(const std::vector<std::string> &args)
{
    // A cancel that came between two steps stops here, before another uv is started.
    if (cancel_requested())
        return cancelled_error();
    auto result = m_uv.run(args, [this](const auto &child) { attach(child); });
    {
        // uv has ended, so a later cancel must not find this child and kill it.
        std::lock_guard lock(m_mutex);
        m_child.reset();
    }
    // A killed uv comes back as an ordinary failure; checking the flag again turns that into the
    // cancelled error. It also drops a success that crossed with a cancel.
    if (cancel_requested())
        return cancelled_error();
    return result;
}

// A missing or unusable interpreter is a normal answer with installed false; an error comes back
// just when the home folder is unknown.
framework::Result<PythonStatus> PythonEnvironment::verify() const
{
    auto uv_available = m_uv.available();
    auto binary = python_binary_path();
    if (!binary)
        return binary.error();
    // Only the interpreter we just built counts: a system Python found now would hide a failed set-up.
    std::error_code error;
    if (!fs::exists(*binary, error) || !verify_python_usable(*binary, m_discovery))
        return PythonStatus{false, std::nullopt, std::nullopt, uv_available};
    return PythonStatus{true, path_text(*binary), interpreter_version(*binary, m_discovery), uv_available};
}

framework::Result<PythonStatus> PythonEnvironment::setup(const EmitProgress &emit)
{
    if (!begin_setup())
        return Error{ErrorCode::Unavailable, std::string{messages::setup_already_running}};
    // Declared after begin_setup() has succeeded, so a refused second call does not clear the
    // state of the first. Its destructor covers each later return and a throwing emit.
    struct EndSetup {
        PythonEnvironment *environment;
        ~EndSetup() { environment->end_setup(); }
    } end_setup_on_exit{this};

    // Checked before the first event, so a missing uv leaves the page without any step.
    if (!m_uv.available())
        return Error{ErrorCode::Unavailable, std::string{messages::uv_unavailable}};

    emit(step_event("install", "Installing Python...", 0.1));
    say("🐍 Installing Python " + std::string{python_version} + " via uv...");
    if (auto installed = step({"python", "install", std::string{python_version}}); !installed)
        return prefixed(messages::install_python_failed, installed.error());

    say("✅ Python installed");
    emit(step_event("venv", "Creating virtual environment...", 0.4));

    auto env = python_env_path();
    if (!env)
        return env.error();
    say("📦 Creating venv at " + path_text(*env));
    std::error_code error;
    // Makes just the parent folder; uv creates the environment itself. A parent that already
    // exists is not an error.
    fs::create_directories(env->parent_path(), error);
    if (error)
        return Error{ErrorCode::Io, std::string{messages::create_directory_failed} + error.message()};

    // --clear empties an environment left by an earlier set-up, so no old files survive into the
    // new one.
    if (auto created = step({"venv", path_text(*env), "--python", std::string{python_version}, "--clear"}); !created)
        return prefixed(messages::create_venv_failed, created.error());

    say("✅ Virtual environment created");
    emit(step_event("packages", "Installing base packages...", 0.6));
    say("📦 Installing base packages: " + bracketed(base_packages));
    if (auto packages = step(pip_install_args(*env, base_packages)); !packages)
        return prefixed(messages::install_packages_failed, packages.error());

    say("✅ Base packages installed");
    emit(step_event("verify", "Verifying installation...", 0.9));

    auto status = verify();
    if (!status)
        return status.error();
    // verify() does not go through step(), so a cancel during it has to be noticed here, before
    // "done" is emitted.
    if (cancel_requested())
        return cancelled_error();
    // A failed verification is no error result: the caller gets a status with installed false, and
    // the event carries the error text.
    if (status->installed) {
        emit(SetupProgress{"done", "Python environment ready!", 1.0, true, std::nullopt});
        say("🎉 Python environment setup complete");
    } else {
        emit(SetupProgress{"verify", "Installation verification failed", 0.9, false,
                           std::string{messages::verification_failed_text}});
        say("❌ Python environment setup verification failed");
    }
    return *status;
}

framework::Result<std::string> PythonEnvironment::install_packages(const std::vector<std::string> &packages) const
{
    // The whole list is checked before uv starts, so one refused name means that nothing is
    // installed. uv would read "-r" as an option, not as a package.
    for (const auto &package : packages)
        if (package.starts_with("-"))
            return Error{ErrorCode::InvalidArgument, std::string{messages::bad_package} + package};

    auto env = python_env_path();
    if (!env)
        return env.error();
    std::error_code error;
    if (!fs::is_directory(*env, error))
        return Error{ErrorCode::NotFound, std::string{messages::env_not_set_up_run_setup}};

    // Runs uv directly and not through step(), so this install takes no part in the set-up state
    // that cancel() acts on.
    auto installed = m_uv.run(pip_install_args(*env, packages));
    if (!installed)
        return installed.error();
    return std::string{messages::installed_prefix} + joined(packages);
}

framework::Result<void> PythonEnvironment::cancel(const EmitProgress &emit)
{
    say("🗑️  Canceling Python installation and cleaning up...");
    auto env = python_env_path();
    if (!env)
        return env.error();

    std::shared_ptr<framework::shell::Child> running;
    {
        // Flag and child are handled under one lock to pair with attach(). The copied pointer
        // keeps the child alive even if step() resets m_child meanwhile.
        std::unique_lock lock(m_mutex);
        if (m_running) {
            m_cancel_requested = true;
            running = m_child;
        }
    }
    // Killed outside the lock, because the set-up thread needs the mutex to leave step() and to
    // run end_setup().
    if (running)
        (void)running->kill();
    {
        std::unique_lock lock(m_mutex);
        // The wait gives up the lock while it sleeps. With no set-up running the condition holds
        // at the first look and it returns at once.
        m_idle.wait_for(lock, cancel_wait_limit, [this] { return !m_running; });
    }

    std::error_code error;
    // A missing folder is not a failure; the cancelled event below goes out either way.
    if (fs::exists(*env, error)) {
        fs::remove_all(*env, error);
        if (error)
            return Error{ErrorCode::Io, std::string{messages::remove_env_failed} + error.message()};
        say("✅ Removed partial installation at: " + path_text(*env));
    }
    emit(SetupProgress{"cancelled", "Installation cancelled", 0.0, false, std::string{messages::setup_cancelled}});
    say("✅ Python installation cancelled and cleaned up");
    return {};
}

}  // namespace velmor::python
