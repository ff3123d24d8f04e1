#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fernwick {

// One event as the streams send it. `data` is the serialised item of the global stream,
// {directory, payload: {type, properties}}; `payload` the serialised payload alone.
struct Event {
    std::uint64_t id{0};
    std::string directory; // empty for events of the server as a whole
    std::string type;
    std::string data;
    std::string payload;
};

using EventPtr = std::shared_ptr<const Event>;

// Fans events out to subscribers and keeps the latest ones for clients that reconnect with
// Last-Event-ID. Thread-safe; subscribers are called without the bus's lock held.
class EventBus {
public:
    using Subscriber = std::function<void(const EventPtr &)>;
    static constexpr std::size_t replay_capacity = 2048;

    std::uint64_t publish(const std::string &directory, const std::string &type, nlohmann::json properties);

    std::uint64_t subscribe(Subscriber subscriber);
    void unsubscribe(std::uint64_t token);

    // Events after `last_id` still held for replay; empty when `last_id` is too old or unknown.
    std::vector<EventPtr> since(std::uint64_t last_id) const;
    std::size_t subscriber_count() const;

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_next_id{1};
    std::uint64_t m_next_token{1};
    std::unordered_map<std::uint64_t, std::shared_ptr<Subscriber>> m_subscribers;
    std::deque<EventPtr> m_recent;
    std::mutex m_publish_order; // keeps delivery order equal to id order
};

} // namespace fernwick
