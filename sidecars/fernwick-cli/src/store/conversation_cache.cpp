/*
 * Holds sessions' messages in memory as immutable JSON items and keeps them in step with the
 * store's writes. `fill` replaces a session with what was read, `find` hands out its items, and
 * `message_written` and `part_written` build a new item for the changed message, leaving sessions
 * that are not held alone. Sizes are tracked per record, per session and in total, and `m_bytes`
 * must equal the sum of the sessions held. After a write `resize` adjusts both sums, then drops a
 * session that is too large or lets `trim` evict others.
 */
#include "store/conversation_cache.hpp"

#include <algorithm>

namespace fernwick {
namespace {

// The cache fills from a session's whole history at each model call and follows every write of the
// store, each streamed piece of a growing part among them, so it reads the few fields it needs (ids,
// a part's kind) in place: parsing the records into MessageInfo and Part costs three times as much,
// and would copy a growing text again at each piece.
std::string id_of(const nlohmann::json &value)
{
    return value.contains("id") && value["id"].is_string() ? value["id"].get<std::string>() : std::string{};
}

}  // namespace

// A missing type, or one that is not a string, counts as a part to leave out.
bool conversation_part_type(const nlohmann::json &part)
{
    if (!part.contains("type") || !part["type"].is_string())
        return false;
    const auto &type = part["type"].get_ref<const std::string &>();
    return type == "text" || type == "file" || type == "agent" || type == "tool" || type == "compaction";
}

std::size_t ConversationCache::Message::bytes() const
{
    std::size_t total = info_bytes;
    for (const auto &[id, size] : part_bytes)
        total += size;
    return total;
}

// The session limit is capped at the total, so one kept session alone always fits and `trim` never
// has to remove the one it protects.
ConversationCache::ConversationCache(std::size_t total_bytes, std::size_t session_bytes)
    : m_total_limit{total_bytes}, m_session_limit{std::min(session_bytes, total_bytes)}
{}

std::optional<std::vector<StoredItem>> ConversationCache::find(const std::string &session_id)
{
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end())
        return std::nullopt;
    // Only `find` and `fill` advance the clock; writes do not, so a session that is written but
    // not read still ages.
    it->second.used = ++m_clock;
    std::vector<StoredItem> items;
    items.reserve(it->second.messages.size());
    for (const auto &[id, message] : it->second.messages)
        items.push_back(message.item);
    return items;
}

std::vector<StoredItem> ConversationCache::fill(const std::string &session_id, std::vector<ReadMessage> messages)
{
    // The old copy goes first: its bytes leave the total, and the `emplace` below would not
    // replace an existing entry.
    forget(session_id);
    Session session;
    std::vector<StoredItem> items;
    items.reserve(messages.size());
    bool keep = true;  // a record without a readable id cannot be followed by its writes
    for (auto &read : messages) {
        Message message;
        message.info_bytes = read.info_bytes;
        nlohmann::json parts = nlohmann::json::array();
        for (auto &[part, size] : read.parts) {
            // Parts keep the order they come in. `part_written` looks them up by binary search, so
            // the caller has to pass them sorted by id.
            message.part_bytes[id_of(part)] = size;
            parts.push_back(std::move(part));
        }
        // Read before `info` is moved into the item.
        const auto id = id_of(read.info);
        message.item = std::make_shared<const nlohmann::json>(
            nlohmann::json{{"info", std::move(read.info)}, {"parts", std::move(parts)}});
        session.bytes += message.bytes();
        items.push_back(message.item);
        // An empty or repeated id means that the session is not kept, but the items are still all
        // returned to the caller.
        keep = keep && !id.empty() && session.messages.emplace(id, std::move(message)).second;
    }
    if (!keep || session.bytes > m_session_limit)
        return items;
    session.used = ++m_clock;
    m_bytes += session.bytes;
    m_sessions.emplace(session_id, std::move(session));
    trim(session_id);
    return items;
}

void ConversationCache::message_written(const nlohmann::json &info, std::size_t bytes)
{
    const auto session_id = info.contains("sessionID") && info["sessionID"].is_string()
                                ? info["sessionID"].get<std::string>()
                                : std::string{};
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end())
        return;
    auto &session = it->second;
    const auto id = id_of(info);
    // Creates the entry for a new message, whose size is then 0 and whose parts start empty; a
    // known message keeps its parts.
    auto &message = session.messages[id];
    const auto before = message.bytes();
    nlohmann::json item = {{"info", info},
                           {"parts", message.item ? (*message.item)["parts"] : nlohmann::json::array()}};
    message.item = std::make_shared<const nlohmann::json>(std::move(item));
    message.info_bytes = bytes;
    // Has to come last: `resize` may erase the session, and `session` and `message` would then
    // refer to freed memory. With info growing from 100 to 120 bytes beside 400 bytes of parts, it
    // gets 500 and 520.
    resize(session_id, session, before, message.bytes());
}

void ConversationCache::part_written(const nlohmann::json &part, std::size_t bytes)
{
    const auto session_id = part.contains("sessionID") && part["sessionID"].is_string()
                                ? part["sessionID"].get<std::string>()
                                : std::string{};
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end())
        return;
    auto &session = it->second;
    const auto message_id = part.contains("messageID") && part["messageID"].is_string()
                                ? part["messageID"].get<std::string>()
                                : std::string{};
    auto found = session.messages.find(message_id);
    if (found == session.messages.end()) {
        // A part ahead of its message: the store's order is not known here, so the session is read again.
        forget(session_id);
        return;
    }
    auto &message = found->second;
    const auto id = id_of(part);
    const bool kept = conversation_part_type(part);
    // A part of a kind that is left out matters only if it was held before; then it goes on to be
    // removed below.
    if (!kept && !message.part_bytes.count(id))
        return;
    const auto before = message.bytes();
    // A full copy, because readers may still hold the old item, which must not change.
    nlohmann::json item = *message.item;
    auto &parts = item["parts"];
    // Finds the part or the place where it belongs: with "a" and "c" held, "b" points at "c" and
    // is inserted before it, which keeps the order the search relies on.
    auto at =
        std::lower_bound(parts.begin(), parts.end(), id, [](const nlohmann::json &existing, const std::string &wanted) {
            return id_of(existing) < wanted;
        });
    const bool present = at != parts.end() && id_of(*at) == id;
    if (kept && present)
        *at = part;
    else if (kept)
        parts.insert(at, part);
    else if (present)
        parts.erase(at);
    if (kept)
        message.part_bytes[id] = bytes;
    else
        message.part_bytes.erase(id);
    message.item = std::make_shared<const nlohmann::json>(std::move(item));
    resize(session_id, session, before, message.bytes());
}

void ConversationCache::resize(const std::string &session_id, Session &session, std::size_t before, std::size_t after)
{
    // `before` is part of both sums, so the unsigned subtraction cannot wrap. Both are updated
    // before `forget`, which takes the session's new size off the total.
    session.bytes = session.bytes - before + after;
    m_bytes = m_bytes - before + after;
    if (session.bytes > m_session_limit) {
        forget(session_id);
        return;
    }
    trim(session_id);
}

// Evicts the session with the lowest `used` until the total fits, passing over `keep`, the one
// just filled or written. With a limit of 100 and sizes 40, 30 and 50, the last being `keep`, the
// total of 120 drops to 80 if the 40 was read longest ago.
void ConversationCache::trim(const std::string &keep)
{
    while (m_bytes > m_total_limit && m_sessions.size() > 1) {
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->first != keep && (oldest == m_sessions.end() || it->second.used < oldest->second.used))
                oldest = it;
        if (oldest == m_sessions.end())
            return;
        m_bytes -= oldest->second.bytes;
        m_sessions.erase(oldest);
    }
}

// Items already handed out stay valid, since their holders share ownership; an unknown id changes
// nothing.
void ConversationCache::forget(const std::string &session_id)
{
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end())
        return;
    m_bytes -= it->second.bytes;
    m_sessions.erase(it);
}

// The clock runs on, as only the order of its values matters.
void ConversationCache::clear()
{
    m_sessions.clear();
    m_bytes = 0;
}

}  // namespace fernwick
