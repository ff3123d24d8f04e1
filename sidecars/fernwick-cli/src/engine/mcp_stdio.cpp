// The MCP transport over a local server's standard input and output.
#include "engine/mcp.hpp"
#include "engine/mcp_transport.hpp"

#include "engine/process.hpp"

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

namespace fernwick::mcp {
namespace {

using namespace detail;

// Caps m_stderr: after each read the oldest bytes are cut, so a server that logs endlessly costs
// at most this much between reads and the newest output survives.
constexpr std::size_t stderr_keep = 4096;
constexpr int exit_lines = 5;  // of its error output, to say why a server ended

// Looks every 10 ms, `looks` times, whether the server `pid` has ended; true once it is reaped
// into `status`.
bool reaped_within(pid_t pid, int &status, int looks)
{
    for (int i = 0; i < looks; ++i) {
        // WNOHANG makes waitpid return 0 while the server still runs, so each look is immediate
        // and the time goes into the sleep: 20 looks last about 200 ms, 50 about half a second.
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
    // A signal to the engine can interrupt the wait; without the retry the killed server would
    // stay a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// One thread, m_reader, reads the server's output and error streams, while callers write to its
// input from their own threads. request() files a Waiter under a new id, sends the line and sleeps
// on the Waiter; the reader finds it by the id in the answer and fills it. When the output ends,
// the reader reaps the process, sets m_closed and fails whoever still waits. close() is the other
// way to an end: it sets m_shut and reaps the process itself.
class StdioTransport final : public Transport {
public:
    StdioTransport(pid_t pid, int in, int out, int err) : m_pid{pid}, m_in{in}, m_out{out}, m_err{err}
    {
        // Writes wait for room in the pipe under a deadline, so a server that stops reading
        // cannot hold a caller for ever.
        ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) | O_NONBLOCK);
        // Started last, once every member is initialised and the input is non-blocking, since the
        // thread uses them at once.
        m_reader = std::thread([this] { read_loop(); });
    }
    ~StdioTransport() override { close(); }

    Result<nlohmann::json> request(const std::string &method, const nlohmann::json &params,
                                   std::chrono::milliseconds timeout, const std::atomic<bool> *abort) override
    {
        // Shared between this call and m_waiting, so the reader can still fill it after the call
        // has timed out and gone.
        auto waiter = std::make_shared<Waiter>();
        long long id;
        {
            std::lock_guard lock{m_mutex};
            // Tested under the same lock that files the waiter: the reader sets m_closed before it
            // empties m_waiting, so a request is either refused here or failed there, and none is
            // left waiting for a dead server.
            if (m_closed)
                return transport_error(exit_text());
            id = ++m_next_id;
            // Filed before the message is sent, because the answer may arrive before send()
            // returns.
            m_waiting[id] = waiter;
        }
        // One deadline covers both the writing and the wait for the answer.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, deadline)) {
            std::lock_guard lock{m_mutex};
            m_waiting.erase(id);
            // exit_text() needs m_mutex, which is still held while the error is built.
            return transport_error(m_closed ? exit_text()
                                            : "The MCP server did not take " + method + " within " +
                                                  std::to_string(timeout.count()) + " ms");
        }
        std::unique_lock lock{waiter->mutex};
        // The answer is tested before the abort flag and the deadline, so one that arrived in the
        // last slice is returned even if the time is up.
        while (!waiter->answer) {
            const bool stopped = abort && abort->load();
            if (stopped || std::chrono::steady_clock::now() >= deadline) {
                // Takes m_mutex while holding the waiter's mutex. The reader must therefore let go
                // of m_mutex before it locks a waiter, as handle() and fail_waiting() do; the
                // opposite nesting could deadlock.
                std::lock_guard guard{m_mutex};
                m_waiting.erase(id);
                if (stopped)
                    return ApiError{499, "MessageAbortedError", "Aborted"};
                return transport_error("The MCP server did not answer " + method + " within " +
                                       std::to_string(timeout.count()) + " ms");
            }
            // Nothing notifies `done` when the abort flag is set, so the wait is cut into slices
            // of 100 ms; an abort or a passed deadline is noticed within about that time.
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
        // An end brought about by close() is not reported, only one the server came to by itself.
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
            // Set before anything is stopped, so that the reader, on seeing the output end, leaves
            // the reaping to this call. It also makes a second close(), such as the destructor's,
            // return at once.
            m_shut = true;
        }
        // The reader has already collected the process; its pid may belong to another process by
        // now and must not be signalled.
        if (m_reaped) {
            if (m_reader.joinable())
                m_reader.join();
            return;
        }
        {
            // Waits for a write in progress, so the descriptor is not closed under it; send() then
            // finds -1 and returns false.
            std::lock_guard lock{m_write_mutex};
            if (m_in >= 0)
                ::close(m_in), m_in = -1;
        }
        // A server that does not leave when its input closes is stopped, then killed.
        int status = 0;
        // The grace periods add up: about 200 ms after the input closes, then about 500 ms after
        // SIGTERM, then SIGKILL.
        bool gone = reaped_within(m_pid, status, 20);
        if (!gone) {
            ::kill(-m_pid, SIGTERM);
            gone = reaped_within(m_pid, status, 50);
        }
        if (!gone)
            kill_and_reap(m_pid, status);
        // The reader works on this object's members, so it has to finish before they are
        // destroyed.
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    bool send(const nlohmann::json &message,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + default_timeout)
    {
        // Dumped without indentation, line breaks inside strings are escaped, so the one added
        // here is the only one and ends the message. Invalid UTF-8 is replaced, where the default
        // handler would throw.
        const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        // Held for the whole message, so lines from several callers, or the reader's own replies,
        // never mix.
        std::lock_guard lock{m_write_mutex};
        if (m_in < 0)
            return false;
        std::size_t written = 0;
        while (written < line.size()) {
            // A pipe may take only part of the line; the next turn goes on from `written`.
            const auto n = ::write(m_in, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                // Less than a millisecond left also counts as none, as the cast rounds towards
                // zero. If nothing of the line was written yet, the connection stays usable.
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
        // Works on a copy with its trailing blanks removed, so a final line break does not count
        // as an empty line.
        std::string tail = m_stderr;
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.pop_back();
        std::size_t start = tail.size();
        // Each turn steps back to the line break before. Seven lines end at the break after the
        // second, which leaves the last five; with "a\nb" the second search finds nothing, npos
        // ends the loop and the whole text is kept.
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
            // Taken out under m_mutex and filled after it is released, which keeps to the lock
            // order request() relies on.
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
        // A server may close its output slightly before it exits, so it gets about half a second
        // to leave with its own status before it is killed.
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
        // With exceptions off, a line that is not JSON gives a discarded value, which is no object
        // and is dropped by the next test.
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object())
            return;  // a server may print other lines; only JSON-RPC messages count
        // A method with an id is a request from the server; a method without one is a
        // notification, which falls through to the id test below and is ignored.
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
        // Ids sent by request() are integers, so any other kind cannot belong to a waiting call.
        if (!message.contains("id") || !message["id"].is_number_integer())
            return;
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock{m_mutex};
            auto it = m_waiting.find(message["id"].get<long long>());
            // The call has timed out or was aborted and took its waiter away; the late answer is
            // dropped.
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
                // POLLHUP may come with data still in the pipe, so it leads to a read as well; the
                // stream is closed only when read() returns nothing more.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    // poll() skips negative descriptors, so the other stream can go on in the same
                    // array.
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
                // One read may bring several lines or a piece of one: whole lines are handled in
                // order and the unfinished rest stays in `pending` for the next read.
                for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    handle(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
                // Only an unfinished line is left at this point, so this measures a single
                // message.
                if (pending.size() > max_line) {
                    // An answer this large is not kept; the calls waiting fail now instead of at their time-out.
                    pending.clear();
                    // Its id cannot be told from the part thrown away, so all waiting calls fail,
                    // not just the one it answers.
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
            // Stops at the first 50 ms of silence and after 20 reads at the latest, so a process
            // that keeps the stream open delays the end by about a second at most.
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
        // Comes before m_closed is set, so that the exit text given to the waiting calls already
        // names the status or signal.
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
    // m_in is guarded by m_write_mutex and is -1 once closed; m_out and m_err are closed by the
    // reader alone.
    int m_in, m_out, m_err;
    // Guards the waiters, the id counter, the kept error output, m_closed, m_shut and m_exit. It
    // is mutable because ended() is const.
    mutable std::mutex m_mutex;
    std::mutex m_write_mutex;
    std::map<long long, std::shared_ptr<Waiter>> m_waiting;
    long long m_next_id{0};
    std::string m_stderr;
    // m_closed says the reader has seen the connection end, m_shut that close() was called.
    bool m_closed{false};
    bool m_shut{false};
    // Atomic because close() reads it without m_mutex.
    std::atomic<bool> m_reaped{false};
    std::string m_exit;  // how the process ended, once reaped
    std::thread m_reader;
};

}  // namespace

Result<std::unique_ptr<Transport>> start_stdio(const std::vector<std::string> &command,
                                               const std::map<std::string, std::string> &environment,
                                               const std::string &cwd)
{
    // Refused before anything is spawned, as a bad request and not as a transport error.
    if (command.empty() || command.front().empty())
        return bad_request("A local MCP server needs a `command`");
    auto child = process::spawn(command, {.cwd = cwd, .env = environment});
    if (!child)
        return transport_error(child.error().message);
    // From here the transport owns the process and its three descriptors.
    return std::unique_ptr<Transport>{new StdioTransport(child->pid, child->in, child->out, child->err)};
}

}  // namespace fernwick::mcp
