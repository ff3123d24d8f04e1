/*
 * Runs the engine binary as child processes for tests, each working in a home directory the test
 * supplies. A one-shot run collects output and exit status through pipes, while the long-running
 * server and model service append to a log in that home and choose their own port, which the
 * parent reads back from the log. The children share one way of building their environment: the
 * test's own, with the home-related variables redirected. Destructors end the long-running
 * children with SIGTERM, then SIGKILL if they linger. The remaining helpers prepare what the
 * children work on: temporary homes, a provider configuration and a small git project.
 */
#include "engine_process.hpp"

#include "http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fernwick::testing {
namespace fs = std::filesystem;

namespace {

// Later layers win: the inherited environment first, then the fixed overrides, then `extra`, so a
// test can replace even HOME. Going through a map leaves one entry per name.
std::vector<std::string> environment_for(const fs::path &home, const std::map<std::string, std::string> &extra)
{
    std::map<std::string, std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        std::string text{*entry};
        const auto equals = text.find('=');
        // Splits at the first equals sign, so `A=b=c` becomes name `A` with value `b=c`. Entries
        // without one are dropped.
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Credentials set in the shell that runs the tests must not reach the engine: the server's
    // command line and the health check look only at the variables the test passed.
    env.erase("FERNWICK_SERVER_PASSWORD");
    env.erase("FERNWICK_SERVER_USERNAME");
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["SHELL"] = "/bin/sh";
    for (const auto &[key, value] : extra)
        env[key] = value;
    std::vector<std::string> out;
    for (const auto &[key, value] : env)
        out.push_back(key + "=" + value);
    return out;
}

// The result points into `texts`, which must stay alive and unchanged until execve. The closing
// null is how execve finds the end of the array.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (auto &text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reads until end of file, which a pipe reports only once every write end is closed. A read error
// also ends the loop and keeps what has arrived so far.
std::string read_all(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// A missing file counts as 0, so the first process started in a home has its log read from the
// beginning.
std::uintmax_t size_of(const fs::path &file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// The port a process started with `--port 0` reports in its log: the first line after `offset` that
// starts with `announcement`, followed by the port. 0 when the process ends or `timeout_ms` passes
// first. Letting the process choose its own port leaves no window in which another process can take
// a port chosen for it.
int announced_port(const fs::path &log, std::uintmax_t offset, const std::string &announcement, pid_t pid,
                   int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened afresh in each round, so text appended since the last look is seen and the search
        // restarts at `offset`.
        std::ifstream in{log, std::ios::binary};
        in.seekg(static_cast<std::streamoff>(offset));
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find(announcement);
            if (at != std::string::npos)
                return std::atoi(line.c_str() + at + announcement.size());
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::string log_since(const fs::path &log, std::uintmax_t offset)
{
    std::ifstream in{log, std::ios::binary};
    in.seekg(static_cast<std::streamoff>(offset));
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::string engine_binary()
{
    return FERNWICK_BINARY;
}

// Gives an empty path when the variable is not set, which callers can test for.
fs::path source_dir()
{
    const char *dir = std::getenv("VELMOR_SOURCE_DIR");
    return dir ? fs::path{dir} : fs::path{};
}

TempHome::TempHome()
{
    std::random_device device;
    // Never under the HOME the test runs with: a temporary folder of its own.
    m_path =
        fs::temp_directory_path() / ("fernwick-home-" + std::to_string(device()) + "-" + std::to_string(::getpid()));
    fs::create_directories(m_path);
    // canonical needs an existing path, so the folder is created first. Resolving symbolic links
    // here lets this path match the one a process reports for its working directory.
    m_path = fs::canonical(m_path);
}

TempHome::~TempHome()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void TempHome::write(const std::string &relative, const std::string &text) const
{
    const auto file = m_path / relative;
    fs::create_directories(file.parent_path());
    std::ofstream{file, std::ios::binary} << text;
}

// Blocks until the child has closed both outputs and ended; there is no time limit. A default
// CommandOutput comes back if the pipes cannot be made.
CommandOutput run_engine(const fs::path &home, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env)
{
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)
        return {};
    auto env_texts = environment_for(home, env);
    std::vector<std::string> argv_texts{engine_binary()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        auto argv = pointers(argv_texts);
        auto envp = pointers(env_texts);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's copies of the write ends had to be closed above, or read_all would never see
    // the end of the output.
    CommandOutput result;
    // Both pipes are drained at once. Read one after the other, a child that filled the stderr
    // pipe would block while the parent still waited for stdout to end.
    std::thread err_reader{[&] { result.err = read_all(err_pipe[0]); }};
    result.out = read_all(out_pipe[0]);
    err_reader.join();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1. An execve that fails shows up as 127, from the _exit in
    // the child.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Binding to port 0 lets the kernel pick, and getsockname tells which port it chose. Nothing
// reserves the port once the socket is closed.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Returns right after the fork, so call wait_healthy before sending requests. The log size is
// taken before the child starts, so an earlier engine's announcement in the same log is skipped.
// It is computed from m_log, which must therefore be declared before m_log_offset.
EngineProcess::EngineProcess(const fs::path &home, std::map<std::string, std::string> env,
                             std::vector<std::string> extra_args)
    : m_env{std::move(env)}, m_log{home / "engine.log"}, m_log_offset{size_of(m_log)}
{
    auto env_texts = environment_for(home, m_env);
    std::vector<std::string> argv_texts{engine_binary(), "serve", "--hostname", "127.0.0.1", "--port", "0"};
    // Tests that give no password say so explicitly, as the engine demands.
    if (!m_env.count("FERNWICK_SERVER_PASSWORD"))
        argv_texts.push_back("--insecure-no-password");
    argv_texts.insert(argv_texts.end(), extra_args.begin(), extra_args.end());
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by its time-out leaves no engine behind
        // Appending keeps earlier output in place, which the saved offset relies on.
        const int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::chdir(home.c_str());
        auto argv = pointers(argv_texts);
        auto envp = pointers(env_texts);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

EngineProcess::~EngineProcess()
{
    stop();
}

// The first call may wait up to 30 seconds for the announcement; a port once found is cached and
// returned even after the engine has stopped.
int EngineProcess::port() const
{
    if (m_port == 0 && m_pid > 0)
        m_port = announced_port(m_log, m_log_offset, "fernwick server listening on http://127.0.0.1:", m_pid, 30000);
    return m_port;
}

bool EngineProcess::wait_healthy(int timeout_ms)
{
    // Set before port() is called, so waiting for the port uses up the same allowance: with 5000
    // ms and a port after 2000 ms, 3000 ms remain for health checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (port() == 0) {
        ADD_FAILURE() << "the engine reported no port; its log:\n" << log_since(m_log, m_log_offset);
        return false;
    }
    HttpClient client{"127.0.0.1", m_port};
    auto it = m_env.find("FERNWICK_SERVER_PASSWORD");
    if (it != m_env.end()) {
        auto user =
            m_env.count("FERNWICK_SERVER_USERNAME") ? m_env.at("FERNWICK_SERVER_USERNAME") : std::string{"fernwick"};
        client.set_credentials(user, it->second);
    }
    while (std::chrono::steady_clock::now() < deadline) {
        auto response = client.request("GET", "/global/health");
        if (response.status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the engine on port " << m_port << " did not answer its health check; its log:\n"
                  << log_since(m_log, m_log_offset);
    return false;
}

// The -1 marks the child as reaped, so later calls return early instead of signalling a process id
// the system may have reused.
void EngineProcess::kill_hard()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS: on Linux, exit code 3
// arrives as 768. Empty means no process was running, or it outlasted `hang_limit` and was killed.
std::optional<int> EngineProcess::terminate_and_wait(std::chrono::milliseconds hang_limit)
{
    if (m_pid <= 0)
        return std::nullopt;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_hard();
    return std::nullopt;
}

// Allows about 5 seconds (200 rounds of 25 ms) for a clean exit before killing. Harmless to
// repeat, since m_pid is -1 after the first time.
void EngineProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill_hard();
}

// Unlike the engine's constructor, this one waits for the port and then polls the service before
// returning.
ModelServiceProcess::ModelServiceProcess(const fs::path &home, const std::string &script_json)
{
    // Process id and counter together give each service its own script file, even when several
    // share a home.
    static std::atomic<int> started{0};
    const auto script = home / ("script-" + std::to_string(::getpid()) + "-" + std::to_string(++started) + ".json");
    std::ofstream{script} << script_json;
    const auto log = home / "model.log";
    const auto offset = size_of(log);
    auto env_texts = environment_for(home, {});
    std::vector<std::string> argv_texts{engine_binary(), "model-service", "--port", "0", "--script", script.string()};
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        auto argv = pointers(argv_texts);
        auto envp = pointers(env_texts);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_port = announced_port(log, offset, "model service listening on http://127.0.0.1:", m_pid, 30000);
    if (m_port == 0)
        ADD_FAILURE() << "the model service reported no port; its log:\n" << log_since(log, offset);
    // Ready once the port accepts connections.
    for (int i = 0; m_port != 0 && i < 500; ++i) {
        HttpClient client{"127.0.0.1", m_port};
        if (client.get("/v1/models").status == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ModelServiceProcess::~ModelServiceProcess()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // About 2 seconds (100 rounds of 20 ms) to exit after SIGTERM, then SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

// Both updates merge top-level keys only. A `name` in `model` replaces "Test model", but a
// `provider` in `settings` replaces the whole scripted provider entry rather than adding to it.
void configure_scripted_provider(const TempHome &home, const std::string &base_url, const nlohmann::json &settings,
                                 const nlohmann::json &model)
{
    nlohmann::json entry = {{"name", "Test model"}};
    entry.update(model);
    nlohmann::json config = {{"model", "scripted/test"},
                             {"provider",
                              {{"scripted",
                                {{"name", "Scripted"},
                                 {"npm", "@ai-sdk/openai-compatible"},
                                 {"options", {{"baseURL", base_url}}},
                                 {"models", {{"test", entry}}}}}}}};
    config.update(settings);
    home.write(".config/velmor/fernwick.json", config.dump());
}

fs::path make_project(const TempHome &home, const std::string &name)
{
    const auto project = home.path() / name;
    fs::create_directories(project / "src");
    std::ofstream{project / "README.md"} << "# Demo\n\nA small project.\n";
    std::ofstream{project / "src" / "main.txt"} << "one\ntwo\nthree\n";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string cd = "cd '" + project.string() + "' && ";
    // Each git step runs only if the one before succeeded. The identity is passed with -c because
    // the commit needs one and the machine may have none configured.
    const int status =
        std::system((cd + "git init -q -b main" + quiet + " && git -c user.email=t@t -c user.name=t add -A" + quiet +
                     " && git -c user.email=t@t -c user.name=t commit -q -m init" + quiet)
                        .c_str());
    (void)status;
    return project;
}

}  // namespace fernwick::testing
