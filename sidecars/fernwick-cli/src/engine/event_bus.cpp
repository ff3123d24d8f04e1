/*
 * Each event is turned into ready-to-send text once, appended to a bounded in-memory log, and left
 * for clients to fetch at their own pace. publish() signals the bus's thread, which calls the
 * subscribers' wake functions; a wake carries no data, so a reader follows it with read() and the
 * last id it has seen. resume_point() picks that id for a returning client. The log, the
 * subscriber table and the id counter share one mutex, which is released while wakes run.
 */
#include "engine/event_bus.hpp"

#include <chrono>
#include <cstdio>

namespace fernwick {
namespace {

std::string dump(const nlohmann::json &value)
{
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw. With
    // indent -1 the JSON stays on one line, which lets frame() use a single data: line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One server-sent event as a chunk of a chunked HTTP body.
std::string frame(std::uint64_t id, const std::string &data)
{
    const std::string event = "id: " + std::to_string(id) + "\ndata: " + data + "\n\n";
    char size[32];
    // The chunk length is in hex and leaves out its own line and the closing CRLF: a 300-byte
    // event starts with "12c".
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    std::string out;
    out.reserve(event.size() + 16);
    out += size;
    out += event;
    out += "\r\n";
    return out;
}

std::uint64_t process_epoch()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A process started 2 s after another begins 2,000,000 ids higher, so their ids overlap only
    // if the first published more than that in between.
    return static_cast<std::uint64_t>(ms) * 1000;
}

}  // namespace

// The thread is the last member declared, so the mutex, the log and the condition variable exist
// before fan_out() touches them.
EventBus::EventBus() : m_next_id{process_epoch()}, m_fan_out{[this] { fan_out(); }} {}

EventBus::~EventBus()
{
    {
        std::lock_guard lock{m_mutex};
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        m_stopping = true;
    }
    m_published.notify_all();
    if (m_fan_out.joinable())
        m_fan_out.join();
}

std::uint64_t EventBus::publish(const std::string &directory, const std::string &type, nlohmann::json properties)
{
    auto event = std::make_shared<Event>();
    event->directory = directory;
    event->type = type;
    // Serialised once; the global item wraps the same text ({"directory":…,"payload":…}, keys in order).
    event->payload = dump(nlohmann::json{{"type", type}, {"properties", std::move(properties)}});
    const std::string item = directory.empty()
                                 ? "{\"payload\":" + event->payload + "}"
                                 : "{\"directory\":" + dump(directory) + ",\"payload\":" + event->payload + "}";
    std::uint64_t id;
    {
        std::lock_guard lock{m_mutex};
        id = event->id = m_next_id++;
        // The frames carry the id, so they are made under the lock that hands it out; appending
        // in the same step keeps the log in id order.
        event->global_frame = frame(id, item);
        event->directory_frame = frame(id, event->payload);
        // Cleared before bytes() is added to the total, so that eviction later subtracts the same
        // figure.
        event->payload = {};  // the frames hold it
        m_recent_bytes += event->bytes();
        m_recent.push_back(std::move(event));
        // The newest event stays even when it alone exceeds replay_bytes, so the log is never
        // empty after the first publish.
        while (!m_recent.empty() &&
               (m_recent.size() > replay_capacity || (m_recent_bytes > replay_bytes && m_recent.size() > 1))) {
            m_recent_bytes -= m_recent.front()->bytes();
            m_recent.pop_front();
        }
    }
    m_published.notify_one();
    return id;
}

void EventBus::fan_out()
{
    std::unique_lock lock{m_mutex};
    while (true) {
        m_published.wait(lock,
                         [this] { return m_stopping || (!m_recent.empty() && m_recent.back()->id != m_announced); });
        if (m_stopping)
            return;
        // Recorded before unlocking: events published while wakes run make the condition true
        // again, and several of them share one further round.
        m_announced = m_recent.back()->id;
        // The shared pointers keep a wake alive if it is unsubscribed meanwhile, so a wake may
        // still run after unsubscribe() has returned.
        std::vector<std::shared_ptr<Wake>> targets;
        targets.reserve(m_subscribers.size());
        for (auto &[token, wake] : m_subscribers)
            targets.push_back(wake);
        lock.unlock();
        for (auto &wake : targets)
            (*wake)();
        lock.lock();
    }
}

std::uint64_t EventBus::subscribe(Wake wake)
{
    std::lock_guard lock{m_mutex};
    const auto token = m_next_token++;
    m_subscribers.emplace(token, std::make_shared<Wake>(std::move(wake)));
    return token;
}

void EventBus::unsubscribe(std::uint64_t token)
{
    std::lock_guard lock{m_mutex};
    m_subscribers.erase(token);
}

std::uint64_t EventBus::latest_id() const
{
    std::lock_guard lock{m_mutex};
    return m_next_id - 1;
}

EventBus::Read EventBus::read(std::uint64_t after_id, std::size_t max_bytes, std::vector<EventPtr> &out) const
{
    std::lock_guard lock{m_mutex};
    if (m_recent.empty() || after_id >= m_recent.back()->id)
        return Read::Ok;
    // With 100 as the oldest id held, after_id 99 can be served, while 98 is Behind because event
    // 99 is gone.
    if (after_id + 1 < m_recent.front()->id)
        return Read::Behind;
    // Ids in the log are consecutive, so the first wanted event is found by arithmetic.
    std::size_t index = static_cast<std::size_t>(after_id + 1 - m_recent.front()->id);
    std::size_t taken = 0;
    for (; index < m_recent.size(); ++index) {
        const auto &event = m_recent[index];
        // The first event is taken whatever its size, so a reader always moves on. Size is counted
        // by the global frame, for folder streams too.
        if (taken > 0 && taken + event->global_frame.size() > max_bytes)
            break;
        taken += event->global_frame.size();
        out.push_back(event);
    }
    return Read::Ok;
}

std::uint64_t EventBus::resume_point(std::uint64_t last_id) const
{
    std::lock_guard lock{m_mutex};
    const std::uint64_t newest = m_next_id - 1;
    if (last_id == 0 || last_id > newest)
        return newest;
    if (m_recent.empty() || last_id + 1 < m_recent.front()->id)
        return newest;
    return last_id;
}

std::size_t EventBus::subscriber_count() const
{
    std::lock_guard lock{m_mutex};
    return m_subscribers.size();
}

std::size_t EventBus::held_bytes() const
{
    std::lock_guard lock{m_mutex};
    return m_recent_bytes;
}

}  // namespace fernwick
