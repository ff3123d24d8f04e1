// The message centre (/msg-api): seeded notices with a read state per user.
#include "services.hpp"
#include "text.hpp"

namespace online_services {

// Checks the token before the route, so an unknown path without a valid token is answered 401, not
// 404. A known route called with the wrong method gets 405.
Response Services::messages_route(const Request &request)
{
    auto user = token_user(request.header("x-velmor-token"));
    if (!user)
        return gateway_error(401, "令牌无效");
    // The prefix is cut off unchecked, so callers must pass a path that begins with it:
    // "/msg-api/messages" leaves "/messages".
    const std::string rest = request.path.substr(std::string_view{"/msg-api"}.size());
    const auto user_id = *user;

    if (rest == "/messages") {
        if (request.method != "GET")
            return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
        auto page = parse_whole_number(request.query_value("page").value_or("1"));
        auto size = parse_whole_number(request.query_value("size").value_or("10"));
        // Text that is no whole number is refused along with values out of range. Page 3 of size
        // 10 then skips (3 - 1) * 10 = 20 rows.
        if (!page || *page < 1 || !size || *size < 1 || *size > 100)
            return gateway_error(400, "page must be 1 or more and size between 1 and 100");
        // Counts the notices for everyone, not just this page, so a client can work out how many
        // pages there are.
        auto total = m_db.query_one("SELECT count(*) FROM messages");
        // The user is matched in the ON clause so that unread notices stay in the result with a
        // NULL message_id; in a WHERE clause they would be lost. Sorting by id as well gives
        // notices of the same time a fixed order, which keeps pages from overlapping.
        auto rows = m_db.query("SELECT m.id, m.title, m.body, m.created_at, r.message_id IS NOT NULL FROM messages m "
                               "LEFT JOIN message_reads r ON r.message_id = m.id AND r.user_id = ? "
                               "ORDER BY m.created_at DESC, m.id DESC LIMIT ? OFFSET ?",
                               {user_id, *size, (*page - 1) * *size});
        Json items = Json::array();
        for (const auto &row : rows)
            items.push_back({{"id", integer(row[0])},
                             {"title", text(row[1])},
                             {"body", text(row[2])},
                             {"created_at", text(row[3])},
                             {"is_read", integer(row[4]) != 0}});
        return json_response(200, {{"success", true}, {"data", {{"total", total ? integer((*total)[0]) : 0}, {"items", items}}}});
    }
    if (rest == "/unread-count") {
        if (request.method != "GET")
            return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
        // Unread means that no row for this user and notice exists; nothing is stored for an
        // unread one.
        auto row = m_db.query_one("SELECT count(*) FROM messages m WHERE NOT EXISTS "
                                  "(SELECT 1 FROM message_reads r WHERE r.message_id = m.id AND r.user_id = ?)",
                                  {user_id});
        return json_response(200, {{"success", true}, {"data", {{"count", row ? integer((*row)[0]) : 0}}}});
    }
    if (rest == "/mark-all-read") {
        if (request.method != "POST")
            return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
        // Pairs the user already has are skipped through OR IGNORE, which relies on the table
        // holding them unique.
        const auto updated = m_db.execute("INSERT OR IGNORE INTO message_reads(user_id, message_id) SELECT ?, id FROM messages", {user_id});
        return json_response(200, {{"success", true}, {"data", {{"updated", updated}}}});
    }
    constexpr std::string_view prefix = "/messages/";
    constexpr std::string_view suffix = "/read";
    // The length test matters because prefix and suffix can share a slash: "/messages/read" has 14
    // characters, fewer than 10 + 5, and the subtraction below would wrap around.
    // "/messages/7/read" has 16 and leaves "7".
    if (rest.size() > prefix.size() + suffix.size() && rest.starts_with(prefix) && rest.ends_with(suffix)) {
        if (request.method != "POST")
            return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
        auto id = parse_whole_number(std::string_view{rest}.substr(prefix.size(), rest.size() - prefix.size() - suffix.size()));
        // An id that is not a number and one that names no notice get the same 404. The first test
        // also guards the dereference in the query.
        if (!id || !m_db.query_one("SELECT id FROM messages WHERE id = ?", {*id}))
            return gateway_error(404, "消息不存在");
        // Marking a notice that is already read adds no row and is still answered with success.
        m_db.execute("INSERT OR IGNORE INTO message_reads(user_id, message_id) VALUES(?, ?)", {user_id, *id});
        return json_response(200, {{"success", true}});
    }
    return gateway_error(404, "No such route: " + request.method + " " + request.path);
}

}  // namespace online_services
