/*
 * Runs programs on pseudo-terminals and shares their output among clients. `create` forks the
 * program and starts one reader thread per terminal, which gathers a piece of output, adds it to
 * the scrollback, sends it to the attached clients and then waits for slow ones before reading
 * again. When the output ends, that thread reaps the child, tells the clients and publishes the
 * exit. An exited terminal stays listed until `remove` takes it out and closes its descriptors
 * once the reader is joined. One mutex guards the table and another each terminal's state; the two
 * are not held together.
 */
#include "engine/pty_manager.hpp"
#include "engine/pty_piece.hpp"

#include "engine/ids.hpp"
#include "engine/paths.hpp"
#include "engine/process.hpp"
#include "engine/utf8.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fernwick {

// Shared by the table, the reader thread and the closing task through `shared_ptr`, so it outlives
// its removal from the table for as long as one of them still uses it.
struct PtyManager::Terminal {
    std::string id;
    std::string directory;
    nlohmann::json info;
    int master{-1};
    pid_t pid{-1};
    std::thread reader;
    // Pipe that interrupts the reader: `remove` writes one byte, which is never read back, so
    // every later poll on the read end sees it too.
    int wake[2]{-1, -1};

    // Once the reader runs, changes to `info`, `scrollback`, `written`, `carry`, `next_token`,
    // `clients` and `exited` are made under this lock.
    std::mutex mutex;
    std::string scrollback;
    std::uint64_t written{0};  // bytes of output sent since the start; the scrollback ends here
    // Kept here rather than in the loop's body so that it survives from one piece to the next.
    std::string carry;
    std::uint64_t next_token{1};
    struct Client {
        Send send;
        Close close;
        // May be empty; such a client is never counted as behind.
        Backlog backlog;
    };
    std::map<std::uint64_t, Client> clients;
    bool exited{false};
};

PtyManager::PtyManager(EventBus &bus) : m_bus{bus} {}

// The reader threads use `this` and must be joined before the members go away.
PtyManager::~PtyManager()
{
    shutdown();
}

std::shared_ptr<PtyManager::Terminal> PtyManager::find(const std::string &id)
{
    std::lock_guard lock{m_mutex};
    auto it = m_terminals.find(id);
    return it == m_terminals.end() ? nullptr : it->second;
}

Result<nlohmann::json> PtyManager::create(const std::string &directory, const nlohmann::json &body)
{
    // The checks on the request come before the pipe and the fork, so a refused request leaves
    // nothing to clean up.
    for (const char *field : {"command", "cwd", "title"})
        if (body.contains(field) && !body[field].is_null() && !body[field].is_string())
            return bad_request(std::string{"Field `"} + field + "` must be a string");
    if (body.contains("args") && !body["args"].is_null() && !body["args"].is_array())
        return bad_request("Field `args` must be a list of strings");
    if (body.contains("env") && !body["env"].is_null() && !body["env"].is_object())
        return bad_request("Field `env` must be an object of strings");

    // An absent or empty `cwd` means the project folder itself; another value must pass
    // `paths::confine`.
    std::string cwd = directory;
    if (body.contains("cwd") && body["cwd"].is_string() && !body["cwd"].get<std::string>().empty()) {
        auto confined = paths::confine(directory, body["cwd"]);
        if (!confined)
            return ApiError{403, "PathOutsideProjectError",
                            "The terminal folder must be inside the project: " + body["cwd"].get<std::string>()};
        cwd = confined->string();
    }
    const char *shell_env = std::getenv("SHELL");
    std::string command = body.value("command", "");
    std::vector<std::string> args;
    // Without a command the user's shell runs as a login shell. A given `args` list replaces the
    // `-l`, even when it is empty: `args: []` starts the shell with no arguments.
    if (command.empty()) {
        command = shell_env && *shell_env ? shell_env : "/bin/sh";
        args.push_back("-l");
    }
    if (body.contains("args") && body["args"].is_array()) {
        args.clear();
        for (const auto &arg : body["args"]) {
            if (!arg.is_string())
                return bad_request("Field `args` must be a list of strings");
            args.push_back(arg);
        }
    }
    // These defaults can be overridden by the request, since its entries are assigned over them.
    // Entries whose value is not a string are skipped without an error.
    std::map<std::string, std::string> env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
    if (body.contains("env") && body["env"].is_object())
        for (const auto &[key, value] : body["env"].items())
            if (value.is_string())
                env[key] = value;

    auto terminal = std::make_shared<Terminal>();
    terminal->id = ids::make("pty");
    terminal->directory = directory;
    if (::pipe2(terminal->wake, O_CLOEXEC) != 0)
        return ApiError{500, "PtyError", "Could not start a terminal"};

    std::vector<std::string> argv_texts{command};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    // 24 rows by 80 columns, until a client sends its real size through `update`.
    winsize size{24, 80, 0, 0};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ::close(terminal->wake[0]);
        ::close(terminal->wake[1]);
        return ApiError{500, "PtyError", std::string{"Could not start a terminal: "} + std::strerror(errno)};
    }
    if (pid == 0) {
        // From here to the exec this is the child process. It must leave by `execvp` or `_exit`:
        // returning would run a second copy of the server's code.
        process::reset_signals_in_child();
        ::close_range(3, ~0U, 0);  // the shell gets its terminal and nothing of the server
        // Added on top of the inherited environment, replacing equal names. It precedes `execvp`,
        // so a `PATH` given in the request also decides where the command is looked up.
        for (const auto &[key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        // A failure here or in the exec is not reported by `create`, which has already forked; it
        // shows up as exit code 126 or 127 in `pty.exited`.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char *> argv;
        for (auto &text : argv_texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    terminal->master = master;
    terminal->pid = pid;
    terminal->info = {
        {"id", terminal->id},
        {"title", body.contains("title") && body["title"].is_string() ? body["title"].get<std::string>() : "Terminal"},
        {"command", command},
        {"args", args},
        {"cwd", cwd},
        {"status", "running"},
        {"pid", pid},
    };
    {
        std::lock_guard lock{m_mutex};
        m_terminals[terminal->id] = terminal;
    }
    // The lambda's own copy of the pointer keeps the terminal alive for the thread's whole run.
    terminal->reader = std::thread{[this, terminal] { read_loop(terminal); }};
    m_bus.publish(directory, "pty.created", {{"info", terminal->info}});
    return terminal->info;
}

// A program that prints faster than a client takes its output waits, as it would on a real
// terminal, rather than the server buffering without bound. A client that is slow to read (a busy
// page) keeps the program waiting until it reads again, and loses nothing. One that stays behind
// for `max_client_stall` while another client keeps up is dropped as a failure, so a client that
// stopped reading (a page that hangs, a connection that is half gone) cannot freeze the terminal
// for the others; a connection that is truly gone is detached by its socket. False when the
// terminal is being removed.
bool PtyManager::wait_for_clients(Terminal &terminal)
{
    // Set once per call, so the stall is measured from the piece just sent and starts anew with
    // the next one.
    const auto give_up = std::chrono::steady_clock::now() + max_client_stall;
    while (true) {
        std::vector<std::pair<std::uint64_t, Backlog>> backlogs;
        {
            // The callbacks are copied out and called without the lock, so a slow one does not
            // hold up `attach` or `detach`.
            std::lock_guard lock{terminal.mutex};
            for (auto &[token, client] : terminal.clients)
                backlogs.emplace_back(token, client.backlog);
        }
        std::vector<std::uint64_t> behind;
        for (const auto &[token, backlog] : backlogs)
            if (backlog && backlog() > max_client_backlog)
                behind.push_back(token);
        // Also true when no client is attached: the program then runs on and its output goes to
        // the scrollback alone.
        if (behind.empty())
            return true;
        // With one client that is behind this is 1 < 1, false, so it is never dropped here; with
        // one of two behind, 1 < 2 lets the time limit apply.
        const bool others_wait = behind.size() < backlogs.size();
        if (others_wait && std::chrono::steady_clock::now() >= give_up) {
            std::vector<Close> closers;
            {
                // Looked up again by token, because a client may have detached while the backlogs
                // were being asked.
                std::lock_guard lock{terminal.mutex};
                for (auto token : behind)
                    if (auto it = terminal.clients.find(token); it != terminal.clients.end()) {
                        closers.push_back(std::move(it->second.close));
                        terminal.clients.erase(it);
                    }
            }
            // Called after the lock is released: the mutex is not recursive, so a callback that
            // calls `detach` would otherwise deadlock.
            for (auto &close : closers)
                if (close)
                    close(Ending::dropped);
            return true;
        }
        // Serves as the 5 ms pause between checks and ends early when the terminal is being
        // removed.
        pollfd wake{terminal.wake[0], POLLIN, 0};
        if (::poll(&wake, 1, 5) > 0)
            return false;
    }
}

// A read gives at most one chunk of the terminal's buffer (about 4 KB), and every piece costs the
// client a message to deliver and a write to parse: a program printing fast would send thousands
// a second. So what is already waiting joins the piece, and once the piece is large (the program
// is printing a lot) so does what arrives in the next few milliseconds. A small piece, the echo
// of a key or a prompt, goes out at once.
bool read_pty_piece(int fd, int wake_fd, std::vector<char> &buffer, std::size_t &size)
{
    using Clock = std::chrono::steady_clock;
    size = 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    Clock::time_point deadline{};
    while (size < buffer.size()) {
        int timeout = 0;
        // Three waits: without a limit for the first byte, none while the piece is small, and up
        // to the deadline once it is large. A first read of 100 bytes goes out as soon as nothing
        // more is waiting; one of 4096 passes the 2048 mark and gathers for up to 4 ms.
        if (size == 0)
            timeout = -1;
        else if (size >= PtyManager::bulk_piece_bytes) {
            const auto now = Clock::now();
            // Set only once, so a program that never stops printing cannot keep pushing the
            // deadline back.
            if (deadline == Clock::time_point{})
                deadline = now + PtyManager::bulk_gather_time;
            if (now >= deadline)
                break;
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and end the
            // piece early.
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already gathered are still delivered after a poll error; with none, the caller
            // stops.
            return size > 0;
        }
        // Checked before the terminal's data, so removal wins even while output keeps coming. The
        // caller then discards what this piece had gathered.
        if (fds[1].revents)
            return false;
        if (ready == 0 || !fds[0].revents)
            break;
        const auto n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the program's output (or an error) ends the piece; the next read sees it again.
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    return true;
}

void PtyManager::read_loop(std::shared_ptr<Terminal> terminal)
{
    std::vector<char> buffer(max_piece_bytes);
    while (true) {
        std::size_t n = 0;
        // Size 0 with a true result is the end of the output. On Linux reading the master fails
        // once the last holder of the other side has closed it, and that arrives here the same
        // way.
        if (!read_pty_piece(terminal->master, terminal->wake[0], buffer, n) || n == 0)
            break;
        std::vector<Send> targets;
        std::string text;
        {
            // Storing the text and copying the client list share one lock. A client attaching
            // later finds this piece in its replay, and one attached earlier gets it below, so it
            // is neither missed nor sent twice.
            std::lock_guard lock{terminal->mutex};
            text = utf8::take_valid(terminal->carry, buffer.data(), n);
            terminal->scrollback += text;
            // Counts the bytes of `text`, not the `n` bytes read, so that cursors stay in step
            // with the scrollback.
            terminal->written += text.size();
            if (terminal->scrollback.size() > scrollback_bytes) {
                // Moves the cut past UTF-8 continuation bytes (binary 10xxxxxx) so the scrollback
                // does not begin inside a character. With 56 bytes too many and bytes 56 and 57
                // being continuations, 58 are erased.
                auto cut = terminal->scrollback.size() - scrollback_bytes;
                while (cut < terminal->scrollback.size() &&
                       (static_cast<unsigned char>(terminal->scrollback[cut]) & 0xC0) == 0x80)
                    ++cut;
                terminal->scrollback.erase(0, cut);
            }
            for (auto &[token, client] : terminal->clients)
                targets.push_back(client.send);
        }
        if (!text.empty())
            for (auto &send : targets)
                send(text);
        // While this waits nothing is read, so the terminal's buffer fills and the program blocks
        // on its own output.
        if (!wait_for_clients(*terminal))
            break;
    }

    // Blocks until the child has ended, even if its output stopped earlier. A signal is reported
    // as 128 plus its number, so SIGKILL (9) gives 137; -1 remains if the wait fails.
    int status = 0;
    int exit_code = -1;
    if (::waitpid(terminal->pid, &status, 0) == terminal->pid)
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::vector<Close> closers;
    {
        // Marking the exit and emptying the client list happen together: an `attach` either came
        // before and gets its close call, or sees `exited` and is refused.
        std::lock_guard lock{terminal->mutex};
        terminal->exited = true;
        terminal->info["status"] = "exited";
        terminal->info["exitCode"] = exit_code;
        for (auto &[token, client] : terminal->clients)
            closers.push_back(client.close);
        terminal->clients.clear();
    }
    for (auto &close : closers)
        if (close)
            close(Ending::exited);
    m_bus.publish(terminal->directory, "pty.exited", {{"id", terminal->id}, {"exitCode", exit_code}});
}

std::vector<nlohmann::json> PtyManager::list(const std::string &directory)
{
    // Collected first, so the table is not locked while waiting for each terminal's own mutex.
    std::vector<std::shared_ptr<Terminal>> terminals;
    {
        std::lock_guard lock{m_mutex};
        for (auto &[id, terminal] : m_terminals)
            if (terminal->directory == directory)
                terminals.push_back(terminal);
    }
    std::vector<nlohmann::json> out;
    for (auto &terminal : terminals) {
        std::lock_guard lock{terminal->mutex};
        out.push_back(terminal->info);
    }
    return out;
}

Result<nlohmann::json> PtyManager::get(const std::string &id)
{
    auto terminal = find(id);
    if (!terminal)
        return not_found("NotFoundError", "Terminal not found: " + id);
    std::lock_guard lock{terminal->mutex};
    // A copy, so the cursor is not stored in the terminal's `info` or sent with its events.
    auto info = terminal->info;
    info["cursor"] = terminal->written;  // bytes of output so far, for `connect?cursor=`
    return info;
}

Result<nlohmann::json> PtyManager::update(const std::string &id, const nlohmann::json &body)
{
    auto terminal = find(id);
    if (!terminal)
        return not_found("NotFoundError", "Terminal not found: " + id);
    if (body.contains("title") && !body["title"].is_null() && !body["title"].is_string())
        return bad_request("Field `title` must be a string");
    // Checked before anything changes, so a bad size does not leave a new title behind.
    if (body.contains("size") && !body["size"].is_null()) {
        const auto &size = body["size"];
        if (!size.is_object() || !size.contains("rows") || !size.contains("cols") ||
            !size["rows"].is_number_unsigned() || !size["cols"].is_number_unsigned() ||
            size["rows"].get<unsigned>() == 0 || size["cols"].get<unsigned>() == 0 ||
            size["rows"].get<unsigned>() > 1000 || size["cols"].get<unsigned>() > 1000)
            return bad_request("Field `size` must hold positive `rows` and `cols` up to 1000");
    }
    nlohmann::json info;
    {
        std::lock_guard lock{terminal->mutex};
        if (body.contains("title") && body["title"].is_string())
            terminal->info["title"] = body["title"];
        // A title can still change after the exit; a size is then ignored without an error.
        if (body.contains("size") && body["size"].is_object() && !terminal->exited) {
            winsize size{};
            size.ws_row = body["size"]["rows"].get<unsigned short>();
            size.ws_col = body["size"]["cols"].get<unsigned short>();
            ::ioctl(terminal->master, TIOCSWINSZ, &size);
        }
        info = terminal->info;
    }
    m_bus.publish(terminal->directory, "pty.updated", {{"info", info}});
    return info;
}

Result<Ok> PtyManager::remove(const std::string &id)
{
    std::shared_ptr<Terminal> terminal;
    {
        // Finding and erasing under one lock means that of two concurrent calls only one goes on
        // to close the terminal; the other gets the not-found error.
        std::lock_guard lock{m_mutex};
        auto it = m_terminals.find(id);
        if (it == m_terminals.end())
            return not_found("NotFoundError", "Terminal not found: " + id);
        terminal = it->second;
        m_terminals.erase(it);
    }
    bool running;
    {
        std::lock_guard lock{terminal->mutex};
        running = !terminal->exited;
    }
    // `forkpty` makes the child leader of its own session and group, so the negative pid reaches
    // the group. An exited child is skipped, since its reaped pid may already belong to another
    // process.
    if (running) {
        ::kill(-terminal->pid, SIGHUP);
        ::kill(terminal->pid, SIGHUP);
    }
    // The reader sees the hang-up and reaps the child; make sure it is gone before closing.
    auto close_terminal = [terminal, running](const std::atomic<bool> &) {
        // Gives the program up to 50 × 20 ms, about one second, to leave after the hang-up before
        // it is killed.
        for (int i = 0; running && i < 50; ++i) {
            {
                std::lock_guard lock{terminal->mutex};
                if (terminal->exited)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        bool exited;
        {
            std::lock_guard lock{terminal->mutex};
            exited = terminal->exited;
        }
        if (!exited)
            ::kill(terminal->pid, SIGKILL);
        (void)!::write(terminal->wake[1], "x", 1);
        // The wake byte and, if needed, the kill come first, since the reader may be in a poll or
        // in `waitpid`. The descriptors are closed only after the join because the reader uses
        // them until then.
        if (terminal->reader.joinable())
            terminal->reader.join();
        ::close(terminal->master);
        ::close(terminal->wake[0]);
        ::close(terminal->wake[1]);
    };
    // If the task is not accepted, closing runs on the caller's thread instead, which then waits
    // for it. In the background case `pty.deleted` can go out before `pty.exited`.
    if (!m_closers.start(close_terminal))
        close_terminal(std::atomic<bool>{true});
    m_bus.publish(terminal->directory, "pty.deleted", {{"id", id}});
    return Ok{};
}

Result<std::uint64_t> PtyManager::attach(const std::string &id, Send send, Close close,
                                         std::optional<std::uint64_t> replay_from, Backlog backlog)
{
    auto terminal = find(id);
    if (!terminal)
        return not_found("NotFoundError", "Terminal not found: " + id);
    std::string replay;
    std::uint64_t token;
    {
        std::lock_guard lock{terminal->mutex};
        if (terminal->exited)
            return ApiError{410, "PtyExitedError", "The terminal has exited: " + id};
        token = terminal->next_token++;
        replay = terminal->scrollback;
        if (replay_from) {
            // Only what came after the client's cursor; all that is kept when the cursor is older.
            const auto kept_from = terminal->written - terminal->scrollback.size();
            // With 300000 bytes written and 262144 kept, `kept_from` is 37856. A cursor of 40000
            // skips 2144 bytes, one of 10 gets all that is kept, and one of 300000 or more gets
            // nothing.
            if (*replay_from >= terminal->written)
                replay.clear();
            else if (*replay_from > kept_from) {
                auto skip = static_cast<std::size_t>(*replay_from - kept_from);
                while (skip < replay.size() && (static_cast<unsigned char>(replay[skip]) & 0xC0) == 0x80)
                    ++skip;
                replay.erase(0, skip);
            }
        }
        // `send` is copied because it is used once more below. It runs with the terminal's mutex
        // held, so it must not call back into methods that lock this terminal.
        terminal->clients[token] = {send, std::move(close), std::move(backlog)};
        // Under the lock: the reader hands out the next piece only after the replay is on its way.
        if (!replay.empty())
            send(std::move(replay));
    }
    return token;
}

void PtyManager::detach(const std::string &id, std::uint64_t token)
{
    auto terminal = find(id);
    if (!terminal)
        return;
    // Does not call the client's `close`. A token already gone, through a drop or the program's
    // exit, is simply not found.
    std::lock_guard lock{terminal->mutex};
    terminal->clients.erase(token);
}

void PtyManager::write(const std::string &id, const std::string &data)
{
    auto terminal = find(id);
    if (!terminal)
        return;
    // One call may take only part of the data, so the rest is offered again. An error other than
    // an interruption drops what remains, with no report to the caller.
    std::size_t written = 0;
    while (written < data.size()) {
        const auto n = ::write(terminal->master, data.data() + written, data.size() - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

void PtyManager::shutdown()
{
    // The ids are copied because `remove` locks `m_mutex` itself and erases from the map being
    // walked.
    std::vector<std::string> ids;
    {
        std::lock_guard lock{m_mutex};
        for (const auto &[id, terminal] : m_terminals)
            ids.push_back(id);
    }
    for (const auto &id : ids)
        (void)remove(id);
    // Last, so that the closing tasks started by the removals above are included.
    m_closers.stop();
}

}  // namespace fernwick
