// The session engine's construction, its run registry (turns queued, running and stopped) and the
// session status; the records are in session_records.cpp, the questions to a person in session_requests.cpp.
#include "engine/sessions.hpp"

#include "engine/clock.hpp"
#include "engine/paths.hpp"

#include <malloc.h>

namespace fernwick {

// Runs turns in the background and tracks which sessions are busy, running or stopped. later hands
// work to m_runner together with the session's stop count at that moment; when the job ends it
// clears a leftover busy mark, reports through done and may give memory back. RunEnd's destructor
// takes a finished run off m_runs and wakes whoever waits for it. abort and shutdown end turns by
// setting flags and waking waits, so a turn has to notice them itself. m_mutex guards the shared
// maps and is released before events are published.
SessionEngine::SessionEngine(Database &database, EventBus &bus, ConfigStore &config, ProviderRegistry &providers,
                             Workspaces &workspaces)
    : m_database{database}, m_bus{bus}, m_config{config}, m_providers{providers}, m_workspaces{workspaces},
      m_snapshots{std::make_unique<Snapshots>(paths::state_dir() / "snapshot")}
{}

SessionEngine::~SessionEngine()
{
    // Harmless after an explicit shutdown as far as the threads go: that call swapped them out, so
    // none is left to join twice.
    shutdown();
}

void SessionEngine::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock{m_mutex};
        // Set under the same lock that later checks, so work arriving from here on is refused.
        m_stopping = true;
        for (auto &[id, run] : m_runs)
            run->abort = true;
        // The threads are moved out so they can be joined without the lock; one that needs m_mutex
        // to finish would otherwise never end.
        threads.swap(m_background);
    }
    // Comes before the joins: a turn blocked on a person's answer has to be released before its
    // thread can finish.
    m_pending.close();
    for (auto &thread : threads)
        if (thread.joinable())
            thread.join();
    if (m_runner)
        m_runner->stop();
}

SessionEngine::RunEnd::~RunEnd()
{
    bool busy = false;
    {
        std::lock_guard lock{engine.m_mutex};
        auto it = engine.m_runs.find(session_id);
        // The entry is removed only if it is still this run; a newer run registered for the
        // session stays.
        if (it != engine.m_runs.end() && it->second == run)
            engine.m_runs.erase(it);
        busy = engine.m_busy.count(session_id) > 0;
    }
    // Done after the block above because set_status_value takes m_mutex itself.
    if (busy) {
        engine.set_status(session_id, directory, "idle");
        engine.m_bus.publish(directory, "session.idle", {{"sessionID", session_id}});
    }
    // Comes last, so a waiter that sees ended finds the run already unregistered and the idle
    // status sent. Setting the flag under the run's mutex keeps a waiter from missing the wake-up
    // between its check and its sleep.
    std::lock_guard lock{run->mutex};
    run->ended = true;
    run->changed.notify_all();
}

// True if abort was called after the turn was queued. A turn queued at count 0 is stopped once
// abort makes it 1; one queued after that carries 1 and runs. No lock is taken here, while abort
// changes m_stops under m_mutex, so the caller must hold it.
bool SessionEngine::stopped_since(const std::string &session_id, std::optional<std::uint64_t> stops_when_queued) const
{
    if (!stops_when_queued)
        return false;
    auto it = m_stops.find(session_id);
    return (it == m_stops.end() ? 0 : it->second) != *stops_when_queued;
}

// Ok means only that the work was queued; its outcome goes to done.
Result<Ok> SessionEngine::later(const std::string &session_id,
                                std::function<Result<nlohmann::json>(std::uint64_t)> work, Done done, bool busy)
{
    std::uint64_t stops = 0;
    {
        std::lock_guard lock{m_mutex};
        if (m_stopping)
            return ApiError{503, "ServerStoppingError", "The server is stopping"};
        if (auto it = m_stops.find(session_id); it != m_stops.end())
            stops = it->second;
    }
    // A queued turn counts as busy already; its end (or a failed start) makes the session idle.
    std::string directory;
    if (busy) {
        auto session = load_session(session_id);
        directory = session ? session->directory : "";
        // Marked before the job is submitted: a quick job could otherwise go idle first and then
        // be marked busy with nothing left to clear it.
        set_status(session_id, directory, "busy");
    }
    auto job = [this, session_id, work = std::move(work), done, stops]() {
        Result<nlohmann::json> result = ApiError{500, "UnknownError", "The turn ended without an answer"};
        try {
            result = work(stops);
        } catch (const std::exception &e) {
            // The turn's own exit path has cleared its run; its messages still need an end.
            result = ApiError{500, "UnknownError", std::string{"The turn failed: "} + e.what()};
            // Closing the messages can throw too, and that must not keep done from being called.
            try {
                close_interrupted(session_id, result.error().message);
            } catch (...) {
            }
        } catch (...) {
            result = ApiError{500, "UnknownError", "The turn failed"};
        }
        // A turn that ended before it began (its session went meanwhile) leaves no busy mark.
        std::optional<std::string> left;  // the folder of a session still marked busy
        {
            std::lock_guard lock{m_mutex};
            // A run still registered for the session keeps its busy mark; only a mark with no run
            // behind it is cleared.
            if (auto it = m_busy.find(session_id); it != m_busy.end() && !m_runs.count(session_id))
                left = it->second;
        }
        if (left)
            set_status(session_id, *left, "idle");
        if (done) {
            try {
                done(std::move(result));
            } catch (...) {
            }
        }
        release_memory();
    };
    auto dropped = [done] {
        if (done)
            done(ApiError{503, "ServerStoppingError", "The server is stopping"});
    };
    if (!m_runner->submit(session_id, std::move(job), std::move(dropped))) {
        // No job will run to clear the mark set above.
        if (busy)
            set_status(session_id, directory, "idle");
        return ApiError{503, "TooManyTurnsError", "Too many turns are waiting; try again when some have finished"};
    }
    return Ok{};
}

void SessionEngine::release_memory()
{
    // A turn reads and sends the whole conversation; what it freed stays with the server (scattered
    // between what is still held) unless it is handed back. Handing it back costs time in proportion
    // to the server's size, so it happens at most every few seconds, not after every turn.
    constexpr auto every = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = m_last_release.load();
    if (now - last < std::chrono::duration_cast<std::chrono::steady_clock::duration>(every).count())
        return;
    // When several turns end together, only the thread that swaps in its own time does the trim;
    // the others go on.
    if (m_last_release.compare_exchange_strong(last, now))
        malloc_trim(0);
}

void SessionEngine::close_interrupted(const std::string &session_id, const std::string &message)
{
    const auto now = clock::now_ms();
    for (auto info : m_database.unfinished_messages(session_id)) {
        const std::string id = info.value("id", "");
        const auto session = load_session(info.value("sessionID", ""));
        const std::string directory = session ? session->directory : "";
        for (auto part : m_database.parts(id)) {
            const std::string type = part.value("type", "");
            if (type == "tool" && part.contains("state") && part["state"].is_object()) {
                const std::string status = part["state"].value("status", "");
                // Tool calls that already finished keep their result.
                if (status != "pending" && status != "running")
                    continue;
                const auto state = part["state"];
                // Without a recorded start, the call gets equal start and end times.
                nlohmann::json started = now;
                if (state.contains("time") && state["time"].is_object() && state["time"].contains("start"))
                    started = state["time"]["start"];
                // The whole state is replaced, so only the input and the start time survive from
                // the old one.
                part["state"] = {{"status", "error"},
                                 {"input", state.contains("input") && state["input"].is_object()
                                               ? state["input"]
                                               : nlohmann::json::object()},
                                 {"error", "Tool execution was interrupted"},
                                 {"time", {{"start", started}, {"end", now}}}};
                (void)save_part(directory, part);
            } else if ((type == "text" || type == "reasoning") && part.contains("time") && part["time"].is_object() &&
                       !part["time"].contains("end")) {
                part["time"]["end"] = now;
                (void)save_part(directory, part);
            }
        }
        if (!info.contains("time") || !info["time"].is_object())
            info["time"] = nlohmann::json::object();
        info["time"]["completed"] = now;
        info["error"] = {{"name", "MessageAbortedError"}, {"data", {{"message", message}}}};
        (void)save_message(directory, info);
    }
}

std::shared_ptr<TurnLock> SessionEngine::session_lock(const std::string &id)
{
    std::lock_guard lock{m_mutex};
    // The lock is created on first use, and every caller with the same id gets the same one. Being
    // shared, it stays valid after m_mutex is released.
    auto &entry = m_locks[id];
    if (!entry)
        entry = std::make_shared<TurnLock>();
    return entry;
}

void SessionEngine::set_status(const std::string &session_id, const std::string &directory, const std::string &type)
{
    set_status_value(session_id, directory, {{"type", type}});
}

void SessionEngine::set_status_value(const std::string &session_id, const std::string &directory,
                                     const nlohmann::json &status)
{
    const std::string type = status.value("type", "busy");
    {
        std::lock_guard lock{m_mutex};
        if (type == "idle")
            m_busy.erase(session_id);
        else
            m_busy[session_id] = directory;
        // Any third type still counts as busy, but its whole object is kept so that status can
        // return it; a plain "busy" or "idle" drops the old detail.
        if (type == "idle" || type == "busy")
            m_status_detail.erase(session_id);
        else
            m_status_detail[session_id] = status;
    }
    m_bus.publish(directory, "session.status", {{"sessionID", session_id}, {"status", status}});
}

nlohmann::json SessionEngine::status(const std::string &directory)
{
    nlohmann::json out = nlohmann::json::object();
    std::lock_guard lock{m_mutex};
    // Idle sessions are simply absent from the result.
    for (const auto &[id, dir] : m_busy)
        if (dir == directory) {
            auto detail = m_status_detail.find(id);
            out[id] = detail != m_status_detail.end() ? detail->second : nlohmann::json{{"type", "busy"}};
        }
    return out;
}

Result<Ok> SessionEngine::abort(const std::string &session_id)
{
    auto session = require_session(session_id);
    if (!session)
        return session.error();
    {
        std::lock_guard lock{m_mutex};
        // Turns queued before this Stop end as soon as they come up, without calling the model.
        ++m_stops[session_id];
        auto it = m_runs.find(session_id);
        if (it != m_runs.end())
            it->second->abort = true;
    }
    // A turn waiting for a person sees the Stop at once.
    m_pending.wake_session(session_id);
    return Ok{};
}

}  // namespace fernwick
