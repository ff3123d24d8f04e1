// The model gateway: accounts and tokens in the One API manner, and the OpenAI-compatible /v1 endpoint.
#include "framework/curl.hpp"
#include "secrets.hpp"
#include "services.hpp"
#include "text.hpp"

#include <curl/curl.h>

namespace online_services {
namespace {

// A new account starts with 2,000,000 units in create_user, enough for 2,000 completions at this
// price.
constexpr std::int64_t chat_price = 1000;  // quota units taken for each chat completion

// Listed by list_models only when no model service is configured; otherwise the list comes from
// there.
const char *const models[] = {"MiniMax/MiniMax-M2.7", "Pro/zai-org/GLM-5", "Pro/moonshotai/Kimi-K2.5"};

// Error shape used by the /v1 endpoints, with the details in a nested error object; the account
// endpoints use gateway_error instead. An empty code is sent as null, so the field is always
// present.
Response openai_error(int status, const std::string &message, const std::string &type, const std::string &code = {})
{
    Json error{{"message", message}, {"type", type}};
    error["code"] = code.empty() ? Json(nullptr) : Json(code);
    return json_response(status, {{"error", error}});
}

// Returns the token after "Bearer ", or an empty string, which token_user rejects. The prefix is
// matched with exact case, and the size test demands at least one character after it.
std::string bearer(const Request &request)
{
    std::string value = request.header("authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0)
        return value.substr(prefix.size());
    return {};
}

// The text of the last user message: a plain string, or the text parts of a list of parts.
std::string last_user_text(const Json &messages)
{
    // Walks from the end and stops at the first user message it meets. If that one has no text the
    // result is empty; earlier messages are not tried.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->is_object() || string_field(*it, "role") != "user")
            continue;
        const auto content = it->find("content");
        if (content == it->end())
            return {};
        if (content->is_string())
            return content->get<std::string>();
        std::string joined;
        // Text parts are joined with newlines, so "a" and "b" give "a\nb"; parts of other types
        // are skipped.
        if (content->is_array())
            for (const auto &part : *content)
                if (part.is_object() && string_field(part, "type") == "text")
                    joined += (joined.empty() ? "" : "\n") + string_field(part, "text");
        return joined;
    }
    return {};
}

// Returns the reason a password is refused, or nullopt when it has 8 to 20 characters. Shared by
// register_user and update_self so both apply the same limits.
std::optional<std::string> password_problem(const std::string &password)
{
    const auto length = character_count(password);
    if (length < 8)
        return "password is too short (at least 8 characters)";
    if (length > 20)
        return "password is too long (at most 20 characters)";
    return std::nullopt;
}

// Carries the state of one forwarded answer between libcurl's callback and the code that started
// the transfer. It owns neither pointer and lives on the stack of the stream function, so it is
// valid only while that runs. begun records whether a status has gone to the client, after which
// it can no longer be changed.
struct ForwardState {
    StreamSink *sink;
    CURL *curl;
    bool begun{false};
};

// Starts the answer with the model service's status and content type.
bool begin_answer(ForwardState &state)
{
    long status = 200;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
    // Set before begin is called, so that even a failed begin is not followed by a second one.
    state.begun = true;
    return state.sink->begin(static_cast<int>(status),
                             framework::curl::response_header(state.curl, "Content-Type").value_or("application/json"));
}

// libcurl calls this for each piece of the body. Returning anything but size * count makes it
// abort the transfer, which is how a client that has gone away stops the call to the model
// service.
std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *state = static_cast<ForwardState *>(user);
    // The status and content type are passed on with the first piece, because by then libcurl has
    // received the headers.
    if (!state->begun && !begin_answer(*state))
        return 0;
    return state->sink->write({data, size * count}) ? size * count : 0;
}

}  // namespace

// Finds the user behind a browser session, or gives the 401 answer to send back. Callers test for
// the Response alternative first and return it unchanged.
std::variant<std::int64_t, Response> Services::session_user(const Request &request)
{
    const std::string session = request.cookie("session");
    const std::string claimed = request.header("new-api-user");
    if (session.empty() || claimed.empty())
        return gateway_error(401, "无权进行此操作，未登录且未提供 access token");
    // The table holds only digests of session values, so the cookie is hashed before the lookup,
    // just as login() does when it stores one.
    auto row = m_db.query_one("SELECT user_id FROM sessions WHERE digest = ?", {digest_hex(session)});
    if (!row)
        return gateway_error(401, "无权进行此操作，未登录且未提供 access token");
    const auto user_id = integer((*row)[0]);
    // The header must name the same user as the cookie. They are compared as text, so "07" does
    // not match user 7.
    if (claimed != std::to_string(user_id))
        return gateway_error(401, "无权进行此操作，New-Api-User 与登录用户不匹配");
    return user_id;
}

// Resolves an API or login token to its user. Empty, unknown and revoked tokens all give nullopt,
// and each successful lookup updates accessed_time.
std::optional<std::int64_t> Services::token_user(const std::string &key)
{
    if (key.empty())
        return std::nullopt;
    auto row = m_db.query_one("SELECT user_id FROM tokens WHERE key = ? AND status = 1", {key});
    if (!row)
        return std::nullopt;
    m_db.execute("UPDATE tokens SET accessed_time = ? WHERE key = ?", {now(), key});
    return integer((*row)[0]);
}

// Creates a token row and returns the key. create_token passes a name and quota chosen by the
// user, login_answer a fixed name and no limit.
std::string Services::issue_token(std::int64_t user_id, const std::string &name, std::int64_t remain_quota, bool unlimited)
{
    const std::string key = random_token();
    // unlimited_quota is stored as 0 or 1, which the CASE in chat_completions reads as a
    // condition.
    m_db.execute("INSERT INTO tokens(user_id, key, name, created_time, accessed_time, remain_quota, unlimited_quota) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?)",
                 {user_id, key, name, now(), now(), remain_quota, std::int64_t{unlimited ? 1 : 0}});
    return key;
}

// Inserts a user with the starting quota and returns the new id. It takes no lock of its own: the
// caller must hold the database lock, first so that its check for an existing name still holds,
// and second so that last_insert_id refers to this insert. The username also serves as the first
// display name, and a missing password or phone is stored as NULL.
std::int64_t Services::create_user(const std::string &username, const std::optional<std::string> &password_hash,
                                   const std::optional<std::string> &phone)
{
    m_db.execute("INSERT INTO users(username, display_name, password_hash, phone, quota, aff_code, created) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?)",
                 {username, username, password_hash ? Value{*password_hash} : Value{nullptr}, phone ? Value{*phone} : Value{nullptr},
                  std::int64_t{2'000'000}, random_text(8, "abcdefghijkmnpqrstuvwxyz23456789"), now()});
    return m_db.last_insert_id();
}

Response Services::register_user(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto username = trim(string_field(*body, "username"));
    const auto password = string_field(*body, "password");
    // The username was trimmed and the password was not, so a name of blanks is refused while
    // spaces in a password count.
    if (username.empty() || password.empty())
        return gateway_error(400, "无效的参数");
    if (character_count(username) > 12)
        return gateway_error(400, "username is too long (at most 12 characters)");
    if (auto problem = password_problem(password))
        return gateway_error(400, *problem);
    // The repeated password is compared only if the client sent one.
    if (body->contains("password2") && string_field(*body, "password2") != password)
        return gateway_error(400, "passwords do not match");
    // Hashed before the lock is taken, so that other requests do not wait on the database
    // meanwhile.
    auto hash = hash_password(password);
    if (!hash)
        return gateway_error(500, "could not store the password");
    // Covers the name check and the insert, so that two requests for one name cannot both find it
    // free.
    auto lock = m_db.lock();
    if (m_db.query_one("SELECT id FROM users WHERE username = ?", {username}))
        return gateway_error(409, "UNIQUE constraint failed: users.username");
    create_user(username, *hash, std::nullopt);
    m_log("registered user " + username);
    return json_response(200, {{"success", true}, {"message", ""}});
}

// Checks a username and password and starts a cookie session. Unknown names, accounts without a
// password and wrong passwords get the same 401.
Response Services::login(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto username = string_field(*body, "username");
    const auto password = string_field(*body, "password");
    if (username.empty() || password.empty())
        return gateway_error(400, "无效的参数");
    auto row = m_db.query_one("SELECT id, username, display_name, password_hash FROM users WHERE username = ?", {username});
    // Made once, on the first login with both fields filled in, from a random token nobody knows.
    // call_once keeps simultaneous first logins from writing the member together.
    std::call_once(m_dummy_hash_once, [this] { m_dummy_hash = hash_password(random_token()).value_or(""); });
    // When there is no stored hash, the password is checked against the dummy one, so that
    // verify_password runs either way and the answer time does not reveal which names exist.
    const std::string hash = row && !is_null((*row)[3]) ? text((*row)[3]) : m_dummy_hash;
    const bool good = verify_password(hash, password);
    // The first two tests must stay although good is known: they refuse an account without a
    // stored hash whatever the dummy comparison gave.
    if (!row || is_null((*row)[3]) || !good)
        return gateway_error(401, "用户名或密码错误，或用户已被封禁");
    const auto user_id = integer((*row)[0]);
    const std::string session = random_text(43, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // Only the digest is stored; the session value itself leaves in the cookie below and cannot be
    // read back from the table.
    m_db.execute("INSERT INTO sessions(digest, user_id, created) VALUES(?, ?, ?)", {digest_hex(session), user_id, now()});
    auto response = json_response(200, {{"success", true},
                                        {"message", ""},
                                        {"data",
                                         {{"id", user_id},
                                          {"username", text((*row)[1])},
                                          {"display_name", text((*row)[2])},
                                          {"role", 1},
                                          {"status", 1},
                                          {"group", "default"}}}});
    // Max-Age is 30 days: 30 * 24 * 3600 = 2592000 seconds. HttpOnly keeps scripts in the page
    // from reading the cookie.
    response.headers.emplace_back("Set-Cookie", "session=" + session + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    return response;
}

// Ends the session named by the cookie. Without a cookie or a matching row it still answers
// success, so logging out twice is harmless.
Response Services::logout(const Request &request)
{
    const std::string session = request.cookie("session");
    if (!session.empty())
        m_db.execute("DELETE FROM sessions WHERE digest = ?", {digest_hex(session)});
    auto response = json_response(200, {{"success", true}, {"message", ""}});
    // Max-Age=0 makes the browser drop the cookie. Name and path must equal those set by login(),
    // or the browser would treat it as a different cookie.
    response.headers.emplace_back("Set-Cookie", "session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    return response;
}

Response Services::get_self(const Request &request)
{
    // Each session endpoint opens this way: the variant holds either the user id or a finished
    // refusal, which is moved out and returned.
    auto user = session_user(request);
    if (auto *refused = std::get_if<Response>(&user))
        return std::move(*refused);
    auto row = m_db.query_one("SELECT id, username, display_name, quota, used_quota, aff_code, subscription_plan FROM users WHERE id = ?",
                              {std::get<std::int64_t>(user)});
    if (!row)
        return gateway_error(404, "用户不存在");
    return json_response(200, {{"success", true},
                               {"message", ""},
                               {"data",
                                {{"id", integer((*row)[0])},
                                 {"username", text((*row)[1])},
                                 {"display_name", text((*row)[2])},
                                 {"quota", integer((*row)[3])},
                                 {"used_quota", integer((*row)[4])},
                                 {"group", "default"},
                                 {"aff_code", text((*row)[5])},
                                 {"subscription_plan", text((*row)[6])}}}});
}

// Changes the display name, the password or both; an empty or absent field leaves its value alone.
// Both are validated before the first write, so a refused request changes nothing.
Response Services::update_self(const Request &request)
{
    auto user = session_user(request);
    if (auto *refused = std::get_if<Response>(&user))
        return std::move(*refused);
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto user_id = std::get<std::int64_t>(user);
    const auto display_name = trim(string_field(*body, "display_name"));
    const auto password = string_field(*body, "password");
    if (character_count(display_name) > 20)
        return gateway_error(400, "display name is too long (at most 20 characters)");
    if (!password.empty()) {
        if (auto problem = password_problem(password))
            return gateway_error(400, *problem);
        auto hash = hash_password(password);
        if (!hash)
            return gateway_error(500, "could not store the password");
        // The password is stored before the other sessions are deleted, so nobody can sign in
        // again with the old one after being signed out.
        m_db.execute("UPDATE users SET password_hash = ? WHERE id = ?", {*hash, user_id});
        // Whoever signed in with the old password is signed out; this session stays.
        m_db.execute("DELETE FROM sessions WHERE user_id = ? AND digest != ?", {user_id, digest_hex(request.cookie("session"))});
    }
    if (!display_name.empty())
        m_db.execute("UPDATE users SET display_name = ? WHERE id = ?", {display_name, user_id});
    return json_response(200, {{"success", true}, {"message", ""}});
}

// Creates a named token for the signed-in user. The answer does not contain the key; the client
// finds it through list_tokens.
Response Services::create_token(const Request &request)
{
    auto user = session_user(request);
    if (auto *refused = std::get_if<Response>(&user))
        return std::move(*refused);
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto name = string_field(*body, "name");
    if (name.empty())
        return gateway_error(400, "令牌名称不能为空");
    if (character_count(name) > 30)
        return gateway_error(400, "令牌名称过长");
    // An absent remain_quota means 0.
    std::int64_t remain = 0;
    if (auto found = body->find("remain_quota"); found != body->end()) {
        // The type is tested before the value is read, so 2.5 or "5" gets this message instead of
        // an exception from the JSON library.
        if (!found->is_number_integer() || found->get<std::int64_t>() < 0)
            return gateway_error(400, "remain_quota must be a whole number of at least 0");
        remain = found->get<std::int64_t>();
    }
    const auto unlimited = body->value("unlimited_quota", false);
    issue_token(std::get<std::int64_t>(user), name, remain, unlimited);
    return json_response(200, {{"success", true}, {"message", ""}});
}

// Lists the user's tokens, newest first, one page at a time. Revoked ones are included and can be
// told by their status.
Response Services::list_tokens(const Request &request)
{
    auto user = session_user(request);
    if (auto *refused = std::get_if<Response>(&user))
        return std::move(*refused);
    // Pages count from 0: p=2 with size=10 skips 2 * 10 = 20 rows and returns the 21st to the
    // 30th. Without parameters the first ten are returned.
    auto page = parse_whole_number(request.query_value("p").value_or("0"));
    auto size = parse_whole_number(request.query_value("size").value_or("10"));
    if (!page || !size || *size < 1 || *size > 100)
        return gateway_error(400, "p must be 0 or more and size between 1 and 100");
    auto rows = m_db.query("SELECT id, user_id, key, name, status, created_time, accessed_time, remain_quota, unlimited_quota, used_quota "
                           "FROM tokens WHERE user_id = ? ORDER BY id DESC LIMIT ? OFFSET ?",
                           {std::get<std::int64_t>(user), *size, *page * *size});
    Json items = Json::array();
    for (const auto &row : rows)
        items.push_back({{"id", integer(row[0])},
                         {"user_id", integer(row[1])},
                         {"key", text(row[2])},
                         {"name", text(row[3])},
                         {"status", integer(row[4])},
                         {"created_time", integer(row[5])},
                         {"accessed_time", integer(row[6])},
                         {"expired_time", -1},
                         {"remain_quota", integer(row[7])},
                         {"unlimited_quota", integer(row[8]) != 0},
                         {"used_quota", integer(row[9])}});
    return json_response(200, {{"success", true}, {"message", ""}, {"data", items}});
}

// Lists the models for a valid token, either from the configured model service or from the
// built-in names. Listing costs no quota.
Response Services::list_models(const Request &request)
{
    auto user = token_user(bearer(request));
    if (!user)
        return openai_error(401, "无效的令牌", "invalid_request_error", "invalid_api_key");
    if (!m_options.model_service.empty())
        return forward("GET", "/models", {}, *user);
    Json data = Json::array();
    for (const char *model : models)
        data.push_back({{"id", model}, {"object", "model"}, {"created", 0}, {"owned_by", "velmor"}});
    return json_response(200, {{"object", "list"}, {"data", data}});
}

// Answers a chat request in three stages: check the token and the body, charge the user, then
// forward the request or make up an echo reply. A request refused for its form therefore costs
// nothing.
Response Services::chat_completions(const Request &request)
{
    auto user = token_user(bearer(request));
    if (!user)
        return openai_error(401, "无效的令牌", "invalid_request_error", "invalid_api_key");
    auto body = parse_json_object(request.body);
    if (!body)
        return openai_error(400, "The request body must be a JSON object", "invalid_request_error");
    // This iterator points into body and is used again for the echo, so the messages must not be
    // removed or replaced in between.
    const auto messages = body->find("messages");
    if (messages == body->end() || !messages->is_array() || messages->empty())
        return openai_error(400, "messages must be a non-empty list", "invalid_request_error");
    // contains comes first because operator[] on a non-const JSON object inserts a null for a
    // missing key.
    if (!body->contains("model") || !(*body)["model"].is_string())
        return openai_error(400, "model must be a text", "invalid_request_error");
    {
        // The balance check and the charge form one step, so that parallel requests cannot all
        // pass on the same balance. The inner block ends the lock before the model service is
        // called, which may take minutes.
        auto lock = m_db.lock();
        auto row = m_db.query_one("SELECT quota FROM users WHERE id = ?", {*user});
        if (!row || integer((*row)[0]) <= 0)
            return openai_error(403, "用户额度不足", "insufficient_quota", "insufficient_user_quota");
        m_db.execute("UPDATE users SET quota = quota - ?, used_quota = used_quota + ? WHERE id = ?", {chat_price, chat_price, *user});
        // A limited token counts down and stops at 0, so 1500 becomes 500 and then 0; an unlimited
        // one keeps its remain_quota. used_quota grows in both cases.
        m_db.execute("UPDATE tokens SET used_quota = used_quota + ?, remain_quota = CASE WHEN unlimited_quota THEN remain_quota "
                     "ELSE max(remain_quota - ?, 0) END WHERE key = ?",
                     {chat_price, chat_price, bearer(request)});
    }
    // The body goes on exactly as received, including fields not looked at here. The charge has
    // been made by now, whatever the model service answers.
    if (!m_options.model_service.empty())
        return forward("POST", "/chat/completions", request.body, *user);

    const std::string model = (*body)["model"].get<std::string>();
    const std::string content = "Echo: " + last_user_text(*messages);
    const std::string id = "chatcmpl-" + random_text(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    // Fixed figures, not measured from the text; both forms of the echo reply share them.
    const Json usage{{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}};
    if (body->value("stream", false)) {
        // Formats one server-sent event; the blank line at its end is what closes the event.
        // finish_reason is null until the last chunk, and only that one carries the usage.
        auto chunk = [&](const Json &delta, const Json &finish) {
            Json value{{"id", id},
                       {"object", "chat.completion.chunk"},
                       {"created", now()},
                       {"model", model},
                       {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
            if (!finish.is_null())
                value["usage"] = usage;
            return "data: " + value.dump() + "\n\n";
        };
        // Three events: the whole text in one chunk, an empty delta with the reason "stop", and
        // the [DONE] mark that ends an OpenAI-style stream. They are sent together as one body.
        std::string events = chunk({{"role", "assistant"}, {"content", content}}, nullptr) + chunk(Json::object(), "stop") +
                             "data: [DONE]\n\n";
        return text_response(200, "text/event-stream", std::move(events));
    }
    return json_response(200, {{"id", id},
                               {"object", "chat.completion"},
                               {"created", now()},
                               {"model", model},
                               {"choices",
                                Json::array({{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", "stop"}}})},
                               {"usage", usage}});
}

// Prepares an answer that is streamed from the model service. No call is made here: it happens
// when the server runs response.stream, so failures are reported from inside the lambda and not
// through the return value.
Response Services::forward(const std::string &method, const std::string &path, const std::string &body, std::int64_t user_id)
{
    Response response;
    const std::string url = m_options.model_service + path;
    // Copied so that the lambda can capture the log function by value and needs no pointer to this
    // object.
    auto log = m_log;
    // Everything is captured by value because the arguments are gone by the time the lambda runs.
    response.stream = [url, method, body, log, user_id](StreamSink &sink) {
        framework::curl::Easy handle{curl_easy_init()};
        if (!handle) {
            sink.begin(502, "application/json");
            sink.write(R"({"error":{"message":"The model service could not be called","type":"upstream_error"}})");
            return;
        }
        CURL *curl = handle.get();
        ForwardState state{&sink, curl};
        framework::curl::HeaderList headers;
        framework::curl::append(headers, "Content-Type: application/json");
        // Starts out empty and is filled by libcurl on some failures only, hence the fallback to
        // curl_easy_strerror below. It has to outlive the transfer.
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        // Keeps libcurl from using signals for timeouts, which would not suit a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        // Together with the next option this gives up when less than 1 byte per second arrives for
        // 300 seconds. There is no limit on the total time, so a long answer may go on as long as
        // data keeps coming.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 300L);
        // Only plain http addresses are accepted; an https model service would fail with an
        // unsupported protocol.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        if (method == "POST") {
            // libcurl does not copy this data, so it relies on the captured body staying alive
            // through the transfer. Setting it also turns the request into a POST; the explicit
            // size allows for zero bytes in the body.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        const CURLcode result = curl_easy_perform(curl);
        // An error answer is possible only while nothing has been sent. If the transfer breaks off
        // later, the client already has a status and the stream just ends.
        if (result != CURLE_OK && !state.begun) {
            const std::string reason = error[0] ? error : curl_easy_strerror(result);
            log("model service " + url + " failed for user " + std::to_string(user_id) + ": " + reason);
            sink.begin(502, "application/json");
            sink.write(Json{{"error", {{"message", "The model service at " + url + " could not be reached: " + reason},
                                       {"type", "upstream_error"}, {"code", nullptr}}}}
                           .dump());
        } else if (!state.begun) {
            // An answer without a body never reaches on_body, so its status, a 204 for example, is
            // passed on here.
            begin_answer(state);
        }
    };
    return response;
}

}  // namespace online_services
