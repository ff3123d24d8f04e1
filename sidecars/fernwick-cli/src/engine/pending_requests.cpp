/*
 * Holds the requests that turns wait on and passes answers from one thread to another. A turn adds
 * its request and blocks in wait; another thread looks it up with find and hands it to answer,
 * which stores the reply and wakes the turn. The map and the closed flag share one mutex, while
 * the answer has the request's own. wait leaves the map alone, so an answered request stays listed
 * until remove is called.
 */
#include "engine/pending_requests.hpp"

namespace fernwick {

bool PendingRequests::add(const std::shared_ptr<Request> &request)
{
    std::lock_guard lock{m_mutex};
    // Checked under the lock that close takes, so a request is either refused here or among those
    // that close answers.
    if (m_closed)
        return false;
    m_requests[request->request["id"].get<std::string>()] = request;
    return true;
}

void PendingRequests::remove(const std::string &id)
{
    std::lock_guard lock{m_mutex};
    m_requests.erase(id);
}

std::shared_ptr<PendingRequests::Request> PendingRequests::find(const std::string &id, const std::string &kind,
                                                                const std::string &session_id) const
{
    std::lock_guard lock{m_mutex};
    auto it = m_requests.find(id);
    if (it == m_requests.end() || it->second->kind != kind ||
        (!session_id.empty() && it->second->session_id != session_id))
        return nullptr;
    return it->second;
}

std::vector<nlohmann::json> PendingRequests::of(const char *kind, const std::string &directory) const
{
    std::vector<nlohmann::json> out;
    std::lock_guard lock{m_mutex};
    for (const auto &[id, request] : m_requests)
        if (request->kind == kind && request->directory == directory)
            out.push_back(request->request);
    return out;
}

void PendingRequests::wake_session(const std::string &session_id) const
{
    // The shared pointers keep the requests alive after the lock is released, even if remove drops
    // them before they are notified.
    std::vector<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard lock{m_mutex};
        for (const auto &[id, request] : m_requests)
            if (request->session_id == session_id)
                waiting.push_back(request);
    }
    for (auto &request : waiting)
        request->wakeup.notify();
}

void PendingRequests::close()
{
    std::vector<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard lock{m_mutex};
        m_closed = true;
        for (const auto &[id, request] : m_requests)
            waiting.push_back(request);
    }
    for (auto &request : waiting)
        answer(*request, nlohmann::json{{"aborted", true}});
}

void PendingRequests::answer(Request &request, nlohmann::json answer)
{
    {
        std::lock_guard lock{request.mutex};
        if (!request.answer)
            request.answer = std::move(answer);
    }
    request.wakeup.notify();
}

std::optional<nlohmann::json> PendingRequests::wait(Request &request, const std::atomic<bool> &abort)
{
    // Inside a turn the wait parks the turn, so a person who takes their time holds no thread.
    while (true) {
        {
            std::lock_guard lock{request.mutex};
            // The answer is looked at before the abort flag, so one that has already arrived is
            // returned even when the turn is being stopped. A wake-up with neither goes round
            // again.
            if (request.answer) {
                if (request.answer->is_object() && request.answer->contains("aborted"))
                    return std::nullopt;
                return *request.answer;
            }
        }
        if (abort.load())
            return std::nullopt;
        request.wakeup.wait();
    }
}

}  // namespace fernwick
