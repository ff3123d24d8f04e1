#include "engine/mcp.hpp"

#include "engine/process.hpp"
#include "framework/curl.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fernwick::mcp {
namespace {

constexpr const char *protocol_version = "2025-03-26";
constexpr auto default_timeout = std::chrono::milliseconds(10'000);
constexpr auto call_timeout = std::chrono::minutes(5);
constexpr std::size_t stderr_keep = 4096;
constexpr std::size_t max_line = 16 * 1024 * 1024;
constexpr int exit_lines = 5;  // of its error output, to say why a server ended

ApiError transport_error(std::string message)
{
    return {502, "McpError", std::move(message)};
}

std::string rpc_error_text(const nlohmann::json &error)
{
    if (!error.is_object())
        return "The MCP server answered with an error";
    std::string text = error.value("message", std::string{"The MCP server answered with an error"});
    if (error.contains("code") && error["code"].is_number_integer())
        text += " (" + std::to_string(error["code"].get<long long>()) + ")";
    return text;
}

// Looks every 10 ms, `looks` times, whether the server `pid` has ended; true once it is reaped
// into `status`.
bool reaped_within(pid_t pid, int &status, int looks)
{
    for (int i = 0; i < looks; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Kills the server's process group and waits for the server itself.
void kill_and_reap(pid_t pid, int &status)
{
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Answers waited for by id; the reader (stdio) or the request itself (HTTP) fulfils them.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<nlohmann::json>> answer;
};

// ---- standard input and output

class StdioTransport final : public Transport {
public:
    StdioTransport(pid_t pid, int in, int out, int err) : m_pid{pid}, m_in{in}, m_out{out}, m_err{err}
    {
        // Writes wait for room in the pipe under a deadline, so a server that stops reading
        // cannot hold a caller for ever.
        ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) | O_NONBLOCK);
        m_reader = std::thread([this] { read_loop(); });
    }
    ~StdioTransport() override { close(); }

    Result<nlohmann::json> request(const std::string &method, const nlohmann::json &params,
                                   std::chrono::milliseconds timeout, const std::atomic<bool> *abort) override
    {
        auto waiter = std::make_shared<Waiter>();
        long long id;
        {
            std::lock_guard lock{m_mutex};
            if (m_closed)
                return transport_error(exit_text());
            id = ++m_next_id;
            m_waiting[id] = waiter;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, deadline)) {
            std::lock_guard lock{m_mutex};
            m_waiting.erase(id);
            return transport_error(m_closed ? exit_text()
                                            : "The MCP server did not take " + method + " within " +
                                                  std::to_string(timeout.count()) + " ms");
        }
        std::unique_lock lock{waiter->mutex};
        while (!waiter->answer) {
            const bool stopped = abort && abort->load();
            if (stopped || std::chrono::steady_clock::now() >= deadline) {
                std::lock_guard guard{m_mutex};
                m_waiting.erase(id);
                if (stopped)
                    return ApiError{499, "MessageAbortedError", "Aborted"};
                return transport_error("The MCP server did not answer " + method + " within " +
                                       std::to_string(timeout.count()) + " ms");
            }
            waiter->done.wait_for(lock, std::chrono::milliseconds(100));
        }
        return *waiter->answer;
    }

    void notify(const std::string &method, const nlohmann::json &params) override
    {
        (void)send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }

    std::optional<std::string> ended() const override
    {
        std::lock_guard lock{m_mutex};
        if (!m_closed || m_shut)
            return std::nullopt;
        return exit_text();
    }

    void close() override
    {
        {
            std::lock_guard lock{m_mutex};
            if (m_shut)
                return;
            m_shut = true;
        }
        if (m_reaped) {
            if (m_reader.joinable())
                m_reader.join();
            return;
        }
        {
            std::lock_guard lock{m_write_mutex};
            if (m_in >= 0)
                ::close(m_in), m_in = -1;
        }
        // A server that does not leave when its input closes is stopped, then killed.
        int status = 0;
        bool gone = reaped_within(m_pid, status, 20);
        if (!gone) {
            ::kill(-m_pid, SIGTERM);
            gone = reaped_within(m_pid, status, 50);
        }
        if (!gone)
            kill_and_reap(m_pid, status);
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    bool send(const nlohmann::json &message,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + default_timeout)
    {
        const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard lock{m_write_mutex};
        if (m_in < 0)
            return false;
        std::size_t written = 0;
        while (written < line.size()) {
            const auto n = ::write(m_in, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0) {
                    // Half a message would garble every later one: the connection ends here.
                    if (written > 0)
                        ::close(m_in), m_in = -1;
                    return false;
                }
                pollfd fd{m_in, POLLOUT, 0};
                (void)::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 200)));
                continue;
            }
            if (n <= 0)
                return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The last lines the server wrote to its error stream; call with m_mutex held.
    std::string exit_text() const
    {
        std::string tail = m_stderr;
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.pop_back();
        std::size_t start = tail.size();
        for (int lines = 0; lines < exit_lines && start != std::string::npos && start > 0; ++lines)
            start = tail.rfind('\n', start - 1);
        if (start != std::string::npos && start < tail.size())
            tail = tail.substr(start + 1);
        std::string text = m_exit.empty() ? "The MCP server exited" : "The MCP server " + m_exit;
        return tail.empty() ? text : text + ": " + tail;
    }

    // Fails every request still waiting, with `reason`.
    void fail_waiting(const std::string &reason)
    {
        std::map<long long, std::shared_ptr<Waiter>> waiting;
        {
            std::lock_guard lock{m_mutex};
            waiting.swap(m_waiting);
        }
        for (auto &[id, waiter] : waiting) {
            std::lock_guard lock{waiter->mutex};
            waiter->answer = Result<nlohmann::json>{transport_error(reason)};
            waiter->done.notify_all();
        }
    }

    // The server's output closed: it is gone (or as good as gone) and is reaped now, so it is
    // neither left a zombie nor taken for connected.
    void reap()
    {
        int status = 0;
        if (!reaped_within(m_pid, status, 50))
            kill_and_reap(m_pid, status);
        std::lock_guard lock{m_mutex};
        if (WIFEXITED(status))
            m_exit = "exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            m_exit = "was ended by signal " + std::to_string(WTERMSIG(status));
        m_reaped = true;
    }

    void handle(const std::string &line)
    {
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object())
            return;  // a server may print other lines; only JSON-RPC messages count
        if (message.contains("method") && message.contains("id")) {
            // Requests of the server: a ping is answered, anything else is not offered.
            const auto method = message["method"].is_string() ? message["method"].get<std::string>() : "";
            if (method == "ping")
                (void)send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nlohmann::json::object()}});
            else
                (void)send({{"jsonrpc", "2.0"},
                            {"id", message["id"]},
                            {"error", {{"code", -32601}, {"message", "Method not found"}}}});
            return;
        }
        if (!message.contains("id") || !message["id"].is_number_integer())
            return;
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock{m_mutex};
            auto it = m_waiting.find(message["id"].get<long long>());
            if (it == m_waiting.end())
                return;
            waiter = it->second;
            m_waiting.erase(it);
        }
        std::lock_guard lock{waiter->mutex};
        if (message.contains("error"))
            waiter->answer = Result<nlohmann::json>{transport_error(rpc_error_text(message["error"]))};
        else
            waiter->answer = Result<nlohmann::json>{message.value("result", nlohmann::json::object())};
        waiter->done.notify_all();
    }

    void read_loop()
    {
        std::string pending;
        bool oversized = false;
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        int open_count = 2;
        char buffer[16384];
        while (open_count > 0) {
            const int ready = ::poll(fds, 2, 200);
            if (ready < 0 && errno != EINTR)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                    continue;
                }
                if (i == 1) {
                    std::lock_guard lock{m_mutex};
                    m_stderr.append(buffer, static_cast<std::size_t>(n));
                    if (m_stderr.size() > stderr_keep)
                        m_stderr.erase(0, m_stderr.size() - stderr_keep);
                    continue;
                }
                std::string_view piece{buffer, static_cast<std::size_t>(n)};
                if (oversized) {
                    // The rest of a line too large to keep is dropped up to its end.
                    const auto end = piece.find('\n');
                    if (end == std::string_view::npos)
                        continue;
                    piece.remove_prefix(end + 1);
                    oversized = false;
                }
                pending.append(piece);
                for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    handle(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
                if (pending.size() > max_line) {
                    // An answer this large is not kept; the calls waiting fail now instead of at their time-out.
                    pending.clear();
                    oversized = true;
                    fail_waiting("The MCP server's answer is larger than " + std::to_string(max_line / (1024 * 1024)) +
                                 " MB");
                }
            }
            // The output closed: the server is gone, whatever its error stream still holds.
            if (fds[0].fd < 0)
                break;
        }
        // What the error stream still holds explains the exit: read it before it closes.
        if (fds[1].fd >= 0) {
            pollfd err{fds[1].fd, POLLIN, 0};
            for (int i = 0; i < 20 && ::poll(&err, 1, 50) > 0; ++i) {
                const auto n = ::read(err.fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard lock{m_mutex};
                m_stderr.append(buffer, static_cast<std::size_t>(n));
                if (m_stderr.size() > stderr_keep)
                    m_stderr.erase(0, m_stderr.size() - stderr_keep);
            }
        }
        for (auto &fd : fds)
            if (fd.fd >= 0)
                ::close(fd.fd);
        bool shut = false;
        {
            std::lock_guard lock{m_mutex};
            shut = m_shut;
        }
        if (!shut)
            reap();
        std::string reason;
        {
            std::lock_guard lock{m_mutex};
            m_closed = true;
            reason = exit_text();
        }
        fail_waiting(reason);
    }

    pid_t m_pid;
    int m_in, m_out, m_err;
    mutable std::mutex m_mutex;
    std::mutex m_write_mutex;
    std::map<long long, std::shared_ptr<Waiter>> m_waiting;
    long long m_next_id{0};
    std::string m_stderr;
    bool m_closed{false};
    bool m_shut{false};
    std::atomic<bool> m_reaped{false};
    std::string m_exit;  // how the process ended, once reaped
    std::thread m_reader;
};

// ---- streamable HTTP

struct HttpReply {
    long status{0};
    std::string body;
    std::string content_type;
    std::string session_id;
};

std::size_t collect_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto &reply = *static_cast<HttpReply *>(user);
    if (reply.body.size() < max_line)
        reply.body.append(data, size * count);
    return size * count;
}

// The JSON-RPC messages of a server-sent event stream (the `data` lines of each event).
std::vector<nlohmann::json> sse_messages(const std::string &body)
{
    std::vector<nlohmann::json> out;
    std::string data;
    std::size_t at = 0;
    auto flush = [&] {
        if (data.empty())
            return;
        auto message = nlohmann::json::parse(data, nullptr, false);
        if (!message.is_discarded())
            out.push_back(std::move(message));
        data.clear();
    };
    while (at <= body.size()) {
        auto end = body.find('\n', at);
        if (end == std::string::npos)
            end = body.size();
        std::string line = body.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            flush();
        else if (line.rfind("data:", 0) == 0) {
            std::string value = line.substr(5);
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            if (!data.empty())
                data += "\n";
            data += value;
        }
        at = end + 1;
    }
    flush();
    return out;
}

class HttpTransport final : public Transport {
public:
    HttpTransport(std::string url, std::map<std::string, std::string> headers)
        : m_url{std::move(url)}, m_headers{std::move(headers)}
    {}
    ~HttpTransport() override { close(); }

    Result<nlohmann::json> request(const std::string &method, const nlohmann::json &params,
                                   std::chrono::milliseconds timeout, const std::atomic<bool> *abort) override
    {
        const long long id = ++m_next_id;
        auto reply = post({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, timeout, abort);
        if (!reply)
            return reply.error();
        if (!reply->session_id.empty()) {
            std::lock_guard lock{m_mutex};
            m_session = reply->session_id;
        }
        std::vector<nlohmann::json> messages;
        if (reply->content_type.find("text/event-stream") != std::string::npos)
            messages = sse_messages(reply->body);
        else if (auto message = nlohmann::json::parse(reply->body, nullptr, false); !message.is_discarded())
            messages =
                message.is_array() ? message.get<std::vector<nlohmann::json>>() : std::vector<nlohmann::json>{message};
        for (const auto &message : messages) {
            if (!message.is_object() || !message.contains("id") || message["id"] != id)
                continue;
            if (message.contains("error"))
                return transport_error(rpc_error_text(message["error"]));
            return message.value("result", nlohmann::json::object());
        }
        return transport_error("The MCP server's answer to " + method + " holds no result");
    }

    void notify(const std::string &method, const nlohmann::json &params) override
    {
        (void)post({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}, default_timeout);
    }

    void close() override
    {
        std::string session;
        {
            std::lock_guard lock{m_mutex};
            session.swap(m_session);
        }
        if (session.empty())
            return;
        // Ends the server's session; a server that does not allow that answers 405, which is fine.
        framework::curl::Easy handle{curl_easy_init()};
        if (!handle)
            return;
        CURL *curl = handle.get();
        const auto list = headers(session);
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        (void)curl_easy_perform(curl);
    }

private:
    framework::curl::HeaderList headers(const std::string &session)
    {
        framework::curl::HeaderList list;
        framework::curl::append(list, "Content-Type: application/json");
        framework::curl::append(list, "Accept: application/json, text/event-stream");
        framework::curl::append(list, (std::string{"MCP-Protocol-Version: "} + protocol_version).c_str());
        if (!session.empty())
            framework::curl::append(list, ("Mcp-Session-Id: " + session).c_str());
        for (const auto &[name, value] : m_headers)
            if (name.find_first_of(":\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos)
                framework::curl::append(list, (name + ": " + value).c_str());
        return list;
    }

    static int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto *abort = static_cast<const std::atomic<bool> *>(user);
        return abort && abort->load() ? 1 : 0;
    }

    Result<HttpReply> post(const nlohmann::json &message, std::chrono::milliseconds timeout,
                           const std::atomic<bool> *abort = nullptr)
    {
        std::string session;
        {
            std::lock_guard lock{m_mutex};
            session = m_session;
        }
        framework::curl::Easy handle{curl_easy_init()};
        if (!handle)
            return transport_error("Could not start an HTTP request");
        CURL *curl = handle.get();
        HttpReply reply;
        const std::string body = message.dump();
        const auto list = headers(session);
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (abort) {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
        }
        const auto code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.content_type = framework::curl::response_header(curl, "Content-Type").value_or("");
        reply.session_id = framework::curl::response_header(curl, "Mcp-Session-Id").value_or("");
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return ApiError{499, "MessageAbortedError", "Aborted"};
        if (code != CURLE_OK)
            return transport_error(std::string{"Could not reach the MCP server: "} + curl_easy_strerror(code));
        if (reply.status == 401)
            return ApiError{401, "NeedsAuthError", "The MCP server asks for authorization"};
        if (reply.status < 200 || reply.status >= 300) {
            std::string text = reply.body.substr(0, 300);
            return transport_error("The MCP server answered HTTP " + std::to_string(reply.status) +
                                   (text.empty() ? "" : ": " + text));
        }
        return reply;
    }

    std::string m_url;
    std::map<std::string, std::string> m_headers;
    std::mutex m_mutex;
    std::string m_session;
    std::atomic<long long> m_next_id{0};
};

std::chrono::milliseconds entry_timeout(const nlohmann::json &entry)
{
    if (entry.is_object() && entry.contains("timeout") && entry["timeout"].is_number_integer()) {
        const auto ms = entry["timeout"].get<long long>();
        if (ms > 0 && ms <= 600'000)
            return std::chrono::milliseconds(ms);
    }
    return default_timeout;
}

bool enabled(const nlohmann::json &entry)
{
    return !entry.is_object() || !entry.contains("enabled") || entry["enabled"] != false;
}

std::map<std::string, std::string> string_map(const nlohmann::json &entry, const char *key)
{
    std::map<std::string, std::string> out;
    if (entry.is_object() && entry.contains(key) && entry[key].is_object())
        for (const auto &[name, value] : entry[key].items())
            if (value.is_string())
                out[name] = value.get<std::string>();
    return out;
}

}  // namespace

// ---- free functions

Result<std::unique_ptr<Transport>> start_stdio(const std::vector<std::string> &command,
                                               const std::map<std::string, std::string> &environment,
                                               const std::string &cwd)
{
    if (command.empty() || command.front().empty())
        return bad_request("A local MCP server needs a `command`");
    auto child = process::spawn(command, {.cwd = cwd, .env = environment});
    if (!child)
        return transport_error(child.error().message);
    return std::unique_ptr<Transport>{new StdioTransport(child->pid, child->in, child->out, child->err)};
}

std::unique_ptr<Transport> open_http(const std::string &url, const std::map<std::string, std::string> &headers)
{
    return std::make_unique<HttpTransport>(url, headers);
}

std::string model_tool_name(const std::string &server, const std::string &tool)
{
    std::string name = server + "_" + tool;
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    if (name.size() > 64)
        name.resize(64);
    return name;
}

std::string content_text(const nlohmann::json &result)
{
    std::string out;
    if (result.contains("content") && result["content"].is_array()) {
        for (const auto &item : result["content"]) {
            if (!item.is_object())
                continue;
            const std::string type = item.value("type", "");
            std::string piece;
            if (type == "text")
                piece = item.value("text", "");
            else if (type == "resource" && item.contains("resource") && item["resource"].is_object())
                piece =
                    item["resource"].value("text", "[resource " + item["resource"].value("uri", std::string{}) + "]");
            else if (type == "image" || type == "audio")
                piece = "[" + type + " " + item.value("mimeType", std::string{}) + "]";
            else
                piece = item.dump();
            if (!out.empty())
                out += "\n";
            out += piece;
        }
    }
    if (out.empty() && result.contains("structuredContent"))
        out = result["structuredContent"].dump();
    return out;
}

// ---- the manager

Manager::Manager(ConfigStore &config) : m_config{config} {}

Manager::~Manager()
{
    shutdown();
}

nlohmann::json Manager::configured() const
{
    auto servers = m_config.config().value("mcp", nlohmann::json::object());
    return servers.is_object() ? servers : nlohmann::json::object();
}

void Manager::start()
{
    {
        std::lock_guard lock{m_mutex};
        if (m_started)
            return;
        m_started = true;
    }
    m_starter = std::thread([this] {
        std::vector<std::thread> workers;
        const auto servers = configured();
        for (const auto &[name, entry] : servers.items())
            if (enabled(entry))
                workers.emplace_back([this, name, entry] { connect_now(name, entry); });
        for (auto &worker : workers)
            worker.join();
        std::lock_guard lock{m_mutex};
        m_initial_done = true;
        m_changed.notify_all();
    });
}

void Manager::shutdown()
{
    if (m_starter.joinable())
        m_starter.join();
    std::map<std::string, Server> servers;
    {
        std::lock_guard lock{m_mutex};
        servers.swap(m_servers);
    }
    for (auto &[name, server] : servers)
        if (server.transport)
            server.transport->close();
}

void Manager::wait_initial()
{
    std::unique_lock lock{m_mutex};
    if (!m_started)
        return;
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_initial_done; });
}

void Manager::notice_ended(std::vector<std::shared_ptr<Transport>> &closed)
{
    for (auto &[name, server] : m_servers) {
        if (server.status != "connected" || !server.transport)
            continue;
        auto reason = server.transport->ended();
        if (!reason)
            continue;
        server.status = "failed";
        server.error = *reason;
        server.tools.clear();
        closed.push_back(std::move(server.transport));
    }
}

namespace {

void close_all(std::vector<std::shared_ptr<Transport>> &closed)
{
    for (auto &transport : closed)
        transport->close();
    closed.clear();
}

}  // namespace

void Manager::connect_now(const std::string &name, const nlohmann::json &entry)
{
    std::vector<std::shared_ptr<Transport>> ended;
    {
        std::unique_lock lock{m_mutex};
        // One connection attempt per server at a time; a second caller waits for the first.
        m_changed.wait(lock, [&] { return !m_servers[name].connecting; });
        notice_ended(ended);
        if (m_servers[name].status == "connected")
            return;
        m_servers[name].connecting = true;
    }
    close_all(ended);
    auto finish = [&](std::string status, std::string error, std::shared_ptr<Transport> transport,
                      std::vector<ServerTool> tools) {
        std::lock_guard lock{m_mutex};
        auto &server = m_servers[name];
        server.status = std::move(status);
        server.error = std::move(error);
        server.transport = std::move(transport);
        server.tools = std::move(tools);
        server.connecting = false;
        m_changed.notify_all();
    };

    const std::string type = entry.is_object() ? entry.value("type", std::string{}) : std::string{};
    std::shared_ptr<Transport> transport;
    if (type == "local") {
        std::vector<std::string> command;
        if (entry.contains("command") && entry["command"].is_array())
            for (const auto &part : entry["command"])
                if (part.is_string())
                    command.push_back(part.get<std::string>());
        auto started = start_stdio(command, string_map(entry, "environment"), entry.value("cwd", std::string{}));
        if (!started)
            return finish("failed", started.error().message, nullptr, {});
        transport = std::move(*started);
    } else if (type == "remote") {
        const std::string url = entry.value("url", std::string{});
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return finish("failed", "A remote MCP server needs an http or https `url`", nullptr, {});
        transport = open_http(url, string_map(entry, "headers"));
    } else {
        return finish("failed", "Unknown MCP server type: " + (type.empty() ? std::string{"(none)"} : type), nullptr,
                      {});
    }

    const auto timeout = entry_timeout(entry);
    auto init = transport->request("initialize",
                                   {{"protocolVersion", protocol_version},
                                    {"capabilities", nlohmann::json::object()},
                                    {"clientInfo", {{"name", "fernwick"}, {"version", FERNWICK_VERSION}}}},
                                   timeout);
    if (!init) {
        transport->close();
        const bool auth = init.error().name == "NeedsAuthError";
        return finish(auth ? "needs_auth" : "failed", init.error().message, nullptr, {});
    }
    transport->notify("notifications/initialized", nlohmann::json::object());

    std::vector<ServerTool> tools;
    nlohmann::json cursor;
    for (int page = 0; page < 50; ++page) {
        nlohmann::json params = nlohmann::json::object();
        if (cursor.is_string())
            params["cursor"] = cursor;
        auto listed = transport->request("tools/list", params, timeout);
        if (!listed) {
            transport->close();
            return finish("failed", listed.error().message, nullptr, {});
        }
        if (listed->contains("tools") && (*listed)["tools"].is_array())
            for (const auto &tool : (*listed)["tools"]) {
                if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string())
                    continue;
                const std::string tool_name = tool["name"];
                auto schema = tool.value("inputSchema", nlohmann::json{{"type", "object"}});
                if (!schema.is_object())
                    schema = {{"type", "object"}};
                const auto model_name = model_tool_name(name, tool_name);
                tools.push_back({tool_name,
                                 model_name,
                                 {{"type", "function"},
                                  {"function",
                                   {{"name", model_name},
                                    {"description", tool.value("description", tool_name)},
                                    {"parameters", schema}}}}});
            }
        cursor = listed->value("nextCursor", nlohmann::json{});
        if (!cursor.is_string() || cursor.get<std::string>().empty())
            break;
    }
    finish("connected", "", std::move(transport), std::move(tools));
}

nlohmann::json Manager::status()
{
    wait_initial();
    const auto servers = configured();
    nlohmann::json out = nlohmann::json::object();
    std::vector<std::shared_ptr<Transport>> ended;
    std::unique_lock lock{m_mutex};
    notice_ended(ended);
    for (const auto &[name, entry] : servers.items()) {
        auto it = m_servers.find(name);
        if (it == m_servers.end() || (it->second.status == "disabled" && !it->second.connecting)) {
            out[name] = {{"status", "disabled"}};
            continue;
        }
        nlohmann::json record = {{"status", it->second.status}};
        if (!it->second.error.empty())
            record["error"] = it->second.error;
        out[name] = record;
    }
    lock.unlock();
    close_all(ended);
    return out;
}

Result<Ok> Manager::connect(const std::string &name)
{
    const auto servers = configured();
    if (!servers.contains(name))
        return not_found("NotFoundError", "No MCP server named " + name);
    connect_now(name, servers[name]);
    return Ok{};
}

Result<Ok> Manager::disconnect(const std::string &name)
{
    if (!configured().contains(name))
        return not_found("NotFoundError", "No MCP server named " + name);
    std::shared_ptr<Transport> transport;
    {
        std::unique_lock lock{m_mutex};
        m_changed.wait(lock, [&] { return !m_servers[name].connecting; });
        auto &server = m_servers[name];
        transport = std::move(server.transport);
        server.status = "disabled";
        server.error.clear();
        server.tools.clear();
    }
    if (transport)
        transport->close();
    return Ok{};
}

nlohmann::json Manager::tool_definitions()
{
    wait_initial();
    nlohmann::json out = nlohmann::json::array();
    std::vector<std::shared_ptr<Transport>> ended;
    {
        std::lock_guard lock{m_mutex};
        notice_ended(ended);
        for (const auto &[name, server] : m_servers)
            if (server.status == "connected")
                for (const auto &tool : server.tools)
                    out.push_back(tool.definition);
    }
    close_all(ended);
    return out;
}

bool Manager::owns_tool(const std::string &model_name)
{
    std::lock_guard lock{m_mutex};
    for (const auto &[name, server] : m_servers)
        if (server.status == "connected")
            for (const auto &tool : server.tools)
                if (tool.model_name == model_name)
                    return true;
    return false;
}

Result<ToolResult> Manager::call(const std::string &model_name, const nlohmann::json &input, ToolContext &context)
{
    std::shared_ptr<Transport> transport;
    std::string server_name, tool_name;
    {
        std::lock_guard lock{m_mutex};
        for (const auto &[name, server] : m_servers)
            if (server.status == "connected")
                for (const auto &tool : server.tools)
                    if (tool.model_name == model_name) {
                        transport = server.transport;
                        server_name = name;
                        tool_name = tool.name;
                    }
    }
    if (!transport)
        return ApiError{400, "ToolError", "The MCP tool " + model_name + " is not connected"};
    if (context.ask) {
        auto allowed = context.ask(model_name, {"*"}, {{"server", server_name}, {"tool", tool_name}, {"input", input}});
        if (!allowed)
            return allowed.error();
    }
    auto result =
        transport->request("tools/call", {{"name", tool_name}, {"arguments", input}}, call_timeout, context.abort);
    if (!result)
        return result.error().name == "MessageAbortedError" ? result.error()
                                                            : ApiError{500, "ToolError", result.error().message};
    const auto text = content_text(*result);
    if (result->value("isError", false))
        return ApiError{500, "ToolError", text.empty() ? "The MCP tool failed" : text};
    return ToolResult{text, server_name + " · " + tool_name, {{"server", server_name}, {"tool", tool_name}}};
}

}  // namespace fernwick::mcp
