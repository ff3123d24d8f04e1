#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fernwick {

// One stored message as a conversation reads it: {info, parts}. Shared and never changed once
// made, so a turn can keep reading it while a write replaces it.
using StoredItem = std::shared_ptr<const nlohmann::json>;

// The parts a conversation sent to a model holds; step marks, reasoning and patches are left out.
bool conversation_part_type(const nlohmann::json &part);

// The conversations of the sessions in use, kept beside the store so that a turn does not read
// and parse its whole session again for every model call. The store tells it every write (and
// every delete or rollback), so what it holds always equals what a read would return. Its size
// is bounded by the stored text it holds: a session larger than its share is not kept, and the
// least recently read sessions go first when the total is over. Not thread-safe: the store
// calls it under its own lock.
class ConversationCache {
public:
    ConversationCache(std::size_t total_bytes, std::size_t session_bytes);

    // The session's messages, oldest first, when it is held.
    std::optional<std::vector<StoredItem>> find(const std::string &session_id);
    // A message as read from the store, each record with the size of its stored text.
    struct ReadMessage {
        nlohmann::json info;
        std::size_t info_bytes{0};
        std::vector<std::pair<nlohmann::json, std::size_t>> parts;
    };
    // A session read from the store, oldest message first; kept when it fits. Returns its items.
    std::vector<StoredItem> fill(const std::string &session_id, std::vector<ReadMessage> messages);
    // A message or part the store kept, with the size of its stored text.
    void message_written(const nlohmann::json &info, std::size_t bytes);
    void part_written(const nlohmann::json &part, std::size_t bytes);
    // A session whose messages went (or that went itself) is read afresh next time.
    void forget(const std::string &session_id);
    void clear();

    std::size_t bytes() const { return m_bytes; }
    std::size_t sessions() const { return m_sessions.size(); }

private:
    struct Message {
        StoredItem item;
        std::size_t info_bytes{0};
        std::map<std::string, std::size_t> part_bytes;  // by part id
        std::size_t bytes() const;
    };
    struct Session {
        std::map<std::string, Message> messages;  // by message id: the store's order
        std::size_t bytes{0};
        std::uint64_t used{0};
    };

    void resize(const std::string &session_id, Session &session, std::size_t before, std::size_t after);
    void trim(const std::string &keep);

    std::size_t m_total_limit;
    std::size_t m_session_limit;
    std::size_t m_bytes{0};
    std::uint64_t m_clock{0};
    std::unordered_map<std::string, Session> m_sessions;
};

}  // namespace fernwick
