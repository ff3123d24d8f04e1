#include "supervisor/server_state.hpp"

namespace velmor::supervisor {

framework::Json to_json(const ServerReadyData &data)
{
    return framework::Json{{"url", data.url},
                           {"password", data.password ? framework::Json(*data.password) : framework::Json(nullptr)}};
}

void ReadyCell::publish(ServerReadyResult result)
{
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock{m_mutex};
        if (m_result)
            return;
        m_result = std::move(result);
        waiters.swap(m_waiters);
    }
    m_changed.notify_all();
    for (auto &waiter : waiters)
        waiter(*m_result);
}

void ReadyCell::abandon()
{
    publish(std::string{server_status_missing_text});
}

void ReadyCell::on_ready(Waiter waiter)
{
    {
        std::lock_guard lock{m_mutex};
        if (!m_result) {
            m_waiters.push_back(std::move(waiter));
            return;
        }
    }
    // The result never changes once set, so reading it without the lock is safe.
    waiter(*m_result);
}

ServerReadyResult ReadyCell::wait()
{
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [&] { return m_result.has_value(); });
    return *m_result;
}

ReadySender::~ReadySender()
{
    if (m_cell)
        m_cell->abandon();
}

void ReadySender::send(ServerReadyResult result)
{
    if (!m_cell)
        return;
    m_cell->publish(std::move(result));
    m_cell.reset();
}

void LogState::append(std::string entry)
{
    std::lock_guard lock{m_mutex};
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > max_entries)
        m_entries.pop_front();
}

std::vector<std::string> LogState::entries() const
{
    std::lock_guard lock{m_mutex};
    return {m_entries.begin(), m_entries.end()};
}

void ServerState::set_child(std::shared_ptr<framework::shell::Child> child)
{
    std::lock_guard lock{m_mutex};
    m_child = std::move(child);
}

std::shared_ptr<framework::shell::Child> ServerState::take_child()
{
    std::lock_guard lock{m_mutex};
    return std::exchange(m_child, nullptr);
}

}  // namespace velmor::supervisor
