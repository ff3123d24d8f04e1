#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fernwick {

// One event as the streams send it, serialised once when published. `payload` is
// {type, properties}; the two frames are the whole server-sent event ("id: N\ndata: …\n\n") of
// the global stream ({directory, payload}) and of a folder's stream (the payload alone), shared
// by every client that sends them.
struct Event {
    std::uint64_t id{0};
    std::string directory;  // empty for events of the server as a whole
    std::string type;
    std::string payload;  // {type, properties}; emptied once the frames are made
    std::string global_frame;
    std::string directory_frame;
    std::size_t bytes() const { return sizeof(Event) + payload.size() + global_frame.size() + directory_frame.size(); }
};

using EventPtr = std::shared_ptr<const Event>;

// A log of the latest events, bounded in count and bytes, that stream clients read at their
// own pace. Publishing only appends and returns; a thread of the bus wakes the readers, so a
// turn never waits for its listeners. Event ids grow across restarts of the server: the first id
// of a process is its start time in milliseconds times 1000, so an id of an earlier process is
// always older than every id of this one. Thread-safe.
class EventBus {
public:
    using Wake = std::function<void()>;
    static constexpr std::size_t replay_capacity = 4096;
    static constexpr std::size_t replay_bytes = 4 * 1024 * 1024;

    EventBus();
    ~EventBus();

    std::uint64_t publish(const std::string &directory, const std::string &type, nlohmann::json properties);

    // `wake` is called (from the bus's thread) after new events were published.
    std::uint64_t subscribe(Wake wake);
    void unsubscribe(std::uint64_t token);

    // The id of the newest event (0 when none yet), where a new reader starts.
    std::uint64_t latest_id() const;

    enum class Read { Ok, Behind };
    // Appends the events after `after_id` to `out` until `max_bytes` of frames are taken (at least
    // one). Behind: events after `after_id` were already dropped from the log.
    Read read(std::uint64_t after_id, std::size_t max_bytes, std::vector<EventPtr> &out) const;

    // Where a reader that names `last_id` starts: there when the log still holds what follows it,
    // else (too old, of an unknown process, or ahead) at the newest event, with no replay.
    std::uint64_t resume_point(std::uint64_t last_id) const;

    std::size_t subscriber_count() const;
    std::size_t held_bytes() const;

private:
    void fan_out();

    mutable std::mutex m_mutex;
    std::uint64_t m_next_id;
    std::uint64_t m_next_token{1};
    std::unordered_map<std::uint64_t, std::shared_ptr<Wake>> m_subscribers;
    std::deque<EventPtr> m_recent;
    std::size_t m_recent_bytes{0};
    std::uint64_t m_announced{0};  // newest id the readers were woken for
    bool m_stopping{false};
    std::condition_variable m_published;
    std::thread m_fan_out;
};

}  // namespace fernwick
