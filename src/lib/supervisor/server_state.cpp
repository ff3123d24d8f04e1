/*
 * Shared state between the thread that connects to the server and those that want the outcome. A
 * ReadySender publishes into a ReadyCell, which wakes blocked threads and runs stored callbacks;
 * dropping the sender unsent publishes an error instead, so nobody waits forever on it.
 * ServerState holds the current child process, and its stop flag, once set, is not cleared again.
 */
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
        // The callbacks leave the cell under the lock but run after it is released, so one that
        // calls back into the cell does not deadlock on the non-recursive mutex.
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

void ReadyCell::update(ServerReadyResult result)
{
    {
        std::lock_guard lock{m_mutex};
        if (m_result) {
            m_result = std::move(result);
            return;
        }
    }
    // publish takes the same mutex, so it can only be called once the block above has released it.
    publish(std::move(result));
}

void ReadyCell::on_ready(Waiter waiter)
{
    std::optional<ServerReadyResult> known;
    {
        std::lock_guard lock{m_mutex};
        if (!m_result) {
            m_waiters.push_back(std::move(waiter));
            return;
        }
        // Copied so that the waiter runs without the lock held.
        known = m_result;
    }
    waiter(*known);
}

ServerReadyResult ReadyCell::wait()
{
    std::unique_lock lock{m_mutex};
    // The predicate covers a result set before the wait began as well as spurious wakeups.
    m_changed.wait(lock, [&] { return m_result.has_value(); });
    return *m_result;
}

ReadySender::~ReadySender()
{
    // The cell is null after a send or a move, and then there is nothing to abandon.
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

// The stop flag is tested and the child stored under one lock, so a concurrent stop either finds
// this child or makes adopt refuse it.
bool ServerState::adopt(std::shared_ptr<framework::shell::Child> child)
{
    std::lock_guard lock{m_mutex};
    if (m_stopped)
        return false;
    m_child = std::move(child);
    return true;
}

// Compares identity, so a late exit notice for an old child cannot drop its successor. After stop
// or take_child the slot is empty and the answer is false.
bool ServerState::release_if_held(const framework::shell::Child *child)
{
    std::lock_guard lock{m_mutex};
    if (!child || m_child.get() != child)
        return false;
    m_child = nullptr;
    return true;
}

std::shared_ptr<framework::shell::Child> ServerState::stop()
{
    std::lock_guard lock{m_mutex};
    m_stopped = true;
    return std::exchange(m_child, nullptr);
}

bool ServerState::stopped() const
{
    std::lock_guard lock{m_mutex};
    return m_stopped;
}

}  // namespace velmor::supervisor
