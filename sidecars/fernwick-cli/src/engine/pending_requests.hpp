#pragma once

#include "engine/turn_runner.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fernwick {

// The permission and question requests that turns wait on until a person answers them. Thread-safe.
class PendingRequests {
public:
    struct Request {
        std::string kind;  // "permission" or "question"
        std::string session_id;
        std::string directory;
        nlohmann::json request;
        std::mutex mutex;
        std::optional<nlohmann::json> answer;
        Wakeup wakeup;  // the answer came, or the turn was stopped
    };

    // Registers a request under its id; false once the requests are closed (the server stops), since
    // such a request would wait for an answer that never comes.
    bool add(const std::shared_ptr<Request> &request);
    void remove(const std::string &id);
    // The waiting request of that id and kind (and session, when one is named).
    std::shared_ptr<Request> find(const std::string &id, const std::string &kind,
                                  const std::string &session_id = {}) const;
    // The requests of one kind waiting in a folder, as announced.
    std::vector<nlohmann::json> of(const char *kind, const std::string &directory) const;
    // Wakes every request of the session, so a turn waiting for a person sees its Stop at once.
    void wake_session(const std::string &session_id) const;
    // Closes the requests for good and answers every waiting one as aborted.
    void close();

    // Gives a waiting request its answer (the first one counts) and wakes its turn.
    static void answer(Request &request, nlohmann::json answer);
    // Waits until the request is answered; nothing when it was aborted or `abort` was set first.
    static std::optional<nlohmann::json> wait(Request &request, const std::atomic<bool> &abort);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Request>> m_requests;  // request id -> waiting request
    bool m_closed{false};
};

}  // namespace fernwick
