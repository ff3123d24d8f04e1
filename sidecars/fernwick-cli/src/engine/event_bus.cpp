#include "engine/event_bus.hpp"

namespace fernwick {

std::uint64_t EventBus::publish(const std::string &directory, const std::string &type, nlohmann::json properties)
{
    nlohmann::json payload = {{"type", type}, {"properties", std::move(properties)}};
    auto event = std::make_shared<Event>();
    event->directory = directory;
    event->type = type;
    event->payload = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json item = {{"payload", std::move(payload)}};
    if (!directory.empty())
        item["directory"] = directory;
    event->data = item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    std::lock_guard order{m_publish_order};
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard lock{m_mutex};
        event->id = m_next_id++;
        m_recent.push_back(event);
        if (m_recent.size() > replay_capacity)
            m_recent.pop_front();
        targets.reserve(m_subscribers.size());
        for (auto &[token, subscriber] : m_subscribers)
            targets.push_back(subscriber);
    }
    for (auto &target : targets)
        (*target)(event);
    return event->id;
}

std::uint64_t EventBus::subscribe(Subscriber subscriber)
{
    std::lock_guard lock{m_mutex};
    const auto token = m_next_token++;
    m_subscribers.emplace(token, std::make_shared<Subscriber>(std::move(subscriber)));
    return token;
}

void EventBus::unsubscribe(std::uint64_t token)
{
    std::lock_guard lock{m_mutex};
    m_subscribers.erase(token);
}

std::vector<EventPtr> EventBus::since(std::uint64_t last_id) const
{
    std::lock_guard lock{m_mutex};
    std::vector<EventPtr> out;
    if (m_recent.empty() || last_id + 1 < m_recent.front()->id)
        return out;
    for (const auto &event : m_recent)
        if (event->id > last_id)
            out.push_back(event);
    return out;
}

std::size_t EventBus::subscriber_count() const
{
    std::lock_guard lock{m_mutex};
    return m_subscribers.size();
}

} // namespace fernwick
