#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fernwick::testing {

// A temporary HOME for one test, removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path &path() const { return m_path; }
    void write(const std::string &relative, const std::string &text) const;

private:
    std::filesystem::path m_path;
};

struct CommandOutput {
    int status{-1};
    std::string out;
    std::string err;
};

// Runs the engine binary to completion with HOME (and XDG folders) set to `home`.
CommandOutput run_engine(const std::filesystem::path &home, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env = {});

// A `serve` process on a loopback port of its own choosing, stopped with SIGTERM (then SIGKILL) on destruction.
class EngineProcess {
public:
    EngineProcess(const std::filesystem::path &home, std::map<std::string, std::string> env = {},
                  std::vector<std::string> extra_args = {});
    ~EngineProcess();

    bool wait_healthy(int timeout_ms = 30000);  // generous: a loaded machine can start slowly
    // The port the engine chose for itself, read from its log (waits for it on the first call).
    int port() const;
    std::string base() const { return "127.0.0.1:" + std::to_string(port()); }
    void kill_hard();
    void stop();
    // Sends SIGTERM and waits for the engine to leave on its own (SIGKILL only after `hang_limit`,
    // which catches a hang); the wait status, or nothing when it had to be killed.
    std::optional<int> terminate_and_wait(std::chrono::milliseconds hang_limit);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid{-1};
    mutable int m_port{0};
    std::map<std::string, std::string> m_env;
    std::filesystem::path m_log;
    std::uintmax_t m_log_offset{0};
};

// `fernwick-cli model-service` with a script of replies, on a free loopback port.
class ModelServiceProcess {
public:
    ModelServiceProcess(const std::filesystem::path &home, const std::string &script_json);
    ~ModelServiceProcess();
    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

private:
    pid_t m_pid{-1};
    int m_port{0};
};

// Writes the engine configuration so that the default model is `scripted/test` at `base_url`. `settings`
// adds top-level fields (a permission block, MCP servers) and `model` adds fields to the test model's entry.
void configure_scripted_provider(const TempHome &home, const std::string &base_url,
                                 const nlohmann::json &settings = nlohmann::json::object(),
                                 const nlohmann::json &model = nlohmann::json::object());
// A git repository with one commit, inside the home.
std::filesystem::path make_project(const TempHome &home, const std::string &name = "project");

int free_port();
std::string engine_binary();
std::filesystem::path source_dir();

}  // namespace fernwick::testing
