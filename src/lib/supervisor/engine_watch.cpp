// Keeps the engine the shell started running: an engine that ends on its own is started again.
#include <iostream>
#include <thread>

#include "supervisor/connection.hpp"
#include "supervisor/log_line.hpp"

namespace velmor::supervisor {

namespace {

constexpr std::size_t reported_output_lines = 20;

std::ostream &out_of(const ConnectionDeps &deps) { return deps.out ? *deps.out : std::cout; }
std::ostream &err_of(const ConnectionDeps &deps) { return deps.err ? *deps.err : std::cerr; }

// The signal is looked at first, so a run with both values set is described as killed, for example
// "killed by signal 9".
std::string how_it_ended(const EngineRun &run)
{
    if (run.signal)
        return "killed by signal " + std::to_string(*run.signal);
    if (run.code)
        return "exit status " + std::to_string(*run.code);
    return "unknown status";
}

std::string last_output(const LogState &logs)
{
    auto entries = logs.entries();
    // The comparison keeps the unsigned subtraction from wrapping when there are few entries. With
    // 25 entries the loop covers 5 to 24; with 8 it starts at 0.
    auto first = entries.size() > reported_output_lines ? entries.size() - reported_output_lines : 0;
    std::string text;
    for (auto i = first; i < entries.size(); ++i)
        text += entries[i];
    return text;
}

// Goes round in a circle: watch() registers with a run, ended() decides whether that end was asked
// for, and restart() starts a new engine and passes its run to watch() again. The handler and the
// restart thread hold shared pointers to the object, so it must be created through
// std::make_shared.
class EngineWatch : public std::enable_shared_from_this<EngineWatch> {
public:
    EngineWatch(ConnectionDeps deps, std::shared_ptr<LogState> logs, std::shared_ptr<ServerState> state,
                std::uint32_t port)
        : m_deps(std::move(deps)), m_logs(std::move(logs)), m_state(std::move(state)), m_port(port)
    {
    }

    void watch(std::shared_ptr<EngineRun> run)
    {
        // Set before the handler is registered, because a run that has already ended calls the
        // handler at once, and restart() reads this time.
        m_started = std::chrono::steady_clock::now();
        // The run stores the handler, so a strong pointer in it would keep the run alive through
        // itself until it ended.
        std::weak_ptr<EngineRun> weak = run;
        run->when_ended([self = shared_from_this(), weak] {
            if (auto ended = weak.lock())
                self->ended(*ended);
        });
    }

private:
    void ended(EngineRun &run)
    {
        std::shared_ptr<framework::shell::Child> child;
        std::string status;
        {
            // Only the copies are made under the lock, which is released before the state is asked
            // and the output is written.
            std::lock_guard lock{run.mutex};
            child = run.child;
            status = how_it_ended(run);
        }
        if (!m_state->release_if_held(child.get()))
            return;  // stopped on request
        LogLine{err_of(m_deps)} << "⚠️ The agent engine ended unexpectedly (" << status << "). Its last output:\n"
                                << last_output(*m_logs);
        // Not on the output reader's thread: a restart waits for the new engine.
        std::thread([self = shared_from_this()] { self->restart(); }).detach();
    }

    void restart()
    {
        // Ending soon after it answered, again and again, is a loop a pause keeps from spinning;
        // each engine that answered still gets started again, whoever ended it.
        if (std::chrono::steady_clock::now() - m_started > engine_soon_end)
            m_soon_ended = 0;
        else
            ++m_soon_ended;
        // The first early end is followed by a restart at once, the second by pause(1), the third
        // by pause(2). A run that lasted longer than engine_soon_end resets the count.
        if (m_soon_ended > 1 && !pause(m_soon_ended - 1))
            return;
        int attempts = 0;
        std::string last_error;
        while (attempts < max_engine_restarts) {
            if (m_state->stopped())
                return;
            ++attempts;
            LogLine{out_of(m_deps)} << "🔁 Starting the agent engine again (attempt " << attempts << " of "
                                    << max_engine_restarts << ")\n";
            // The port changes only when the old one is taken. Failing to find a new one uses up
            // an attempt.
            if (!m_deps.port_free(m_port)) {
                auto port = m_deps.free_port();
                if (!port) {
                    last_error = port.error().message;
                    continue;
                }
                m_port = *port;
            }
            auto started = start_engine(m_deps, m_logs, m_state, m_port);
            if (started) {
                // Updated before on_restarted is called, so a callback that looks there already
                // finds the new server.
                m_state->ready()->update(started->server);
                if (m_deps.on_restarted)
                    m_deps.on_restarted(started->server);
                watch(started->run);
                return;
            }
            // A start that failed after a stop request is neither logged nor tried again.
            if (m_state->stopped())
                return;
            last_error = started.error();
            LogLine{err_of(m_deps)} << "⚠️ " << last_error << "\n";
        }
        std::string text = "The agent engine stopped and could not be started again after " +
                           std::to_string(max_engine_restarts) +
                           " attempts. Restart Velmor to try again.\n\nIts last output:\n" + last_output(*m_logs);
        LogLine{err_of(m_deps)} << "⚠️ " << text;
        m_state->ready()->update(text);
        if (m_deps.on_gave_up)
            m_deps.on_gave_up(text);
    }

    // Waits restart_pause doubled `doublings - 1` times (at most restart_pause_limit); false when the
    // engine was stopped on request meanwhile.
    bool pause(int doublings)
    {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(restart_pause_limit);
        // The bound keeps the shift within an int; from 16 on the limit itself is the wait. With a
        // restart_pause of 1 second, pause(1) waits 1 second and pause(3) waits 4, if the limit
        // allows it.
        if (doublings < 16)
            wait = std::min(wait, m_deps.restart_pause * (1 << (doublings - 1)));
        LogLine{out_of(m_deps)} << "⏸️ The agent engine keeps ending soon after it starts; starting it again in "
                                << format_elapsed(wait) << "\n";
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (m_state->stopped())
                return false;
            // Short sleeps let a stop request be noticed within about 50 ms, and the last one is
            // cut to the time left.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
        }
        return !m_state->stopped();
    }

    const ConnectionDeps m_deps;
    const std::shared_ptr<LogState> m_logs;
    const std::shared_ptr<ServerState> m_state;
    std::uint32_t m_port;
    int m_soon_ended{0};  // engines in a row that ended within engine_soon_end of answering
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace

bool EngineRun::has_ended()
{
    std::lock_guard lock{mutex};
    return ended;
}

// The first report wins and later ones change nothing. The handler is called after the lock is
// released, because EngineWatch::ended() takes the same mutex.
void EngineRun::finish(std::optional<int> exit_code, std::optional<int> exit_signal)
{
    std::function<void()> handler;
    {
        std::lock_guard lock{mutex};
        if (ended)
            return;
        ended = true;
        code = exit_code;
        signal = exit_signal;
        handler = std::move(on_end);
        on_end = nullptr;
    }
    if (handler)
        handler();
}

// Under the shared mutex either finish() finds the handler stored or this call finds the run
// ended, so an end in between is not lost. In the second case the handler runs on the caller's
// thread. A handler set before the end replaces an earlier one.
void EngineRun::when_ended(std::function<void()> handler)
{
    {
        std::lock_guard lock{mutex};
        if (!ended) {
            on_end = std::move(handler);
            return;
        }
    }
    handler();
}

void watch_engine(const ConnectionDeps &deps, const std::shared_ptr<LogState> &logs,
                  const std::shared_ptr<ServerState> &state, std::uint32_t port, std::shared_ptr<EngineRun> run)
{
    std::make_shared<EngineWatch>(deps, logs, state, port)->watch(std::move(run));
}

}  // namespace velmor::supervisor
