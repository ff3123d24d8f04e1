// The account service (/sms-api) and the WeChat login service (/wechat-api).
#include "secrets.hpp"
#include "services.hpp"
#include "text.hpp"

namespace online_services {
namespace {

// send_sms refuses a second code for the same phone until this many seconds have passed since
// sent_at.
constexpr std::int64_t sms_interval = 60;       // seconds between two codes for one phone
constexpr std::int64_t sms_lifetime = 300;      // seconds a code stays valid
// Compared with >=, so after five wrong tries the attempts column reads 5 and even the right code
// is refused; the user has to request a new one.
constexpr std::int64_t sms_max_attempts = 5;    // wrong tries before a code is void
// Also used by wechat_user as the life of a scan ticket, counted afresh from the lookup rather
// than from the creation of the QR code.
constexpr std::int64_t scene_lifetime = 600;    // seconds a QR code can be scanned
// Prefilled in the approval form. It has to pass valid_openid, or approving with the default would
// be refused.
constexpr const char *default_openid = "o_local_wechat_user";
// consume_sms_code gives this one text for each refusal, so the caller does not learn whether the
// code was wrong, expired, used up or sent for another purpose.
constexpr const char *bad_code = "验证码错误或已过期";
constexpr const char *no_scan_ticket = "请先扫码登录";

// Accepts exactly 11 ASCII digits beginning with 1, such as 13800000000. The size test comes
// first, so phone[0] is read only when it exists. Spaces, a +86 prefix or dashes are refused,
// which is why the callers trim the field before asking.
bool valid_phone(const std::string &phone)
{
    if (phone.size() != 11 || phone[0] != '1')
        return false;
    for (char c : phone)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Limits an openid to 1 to 64 letters, digits, "_" or "-". The cast to unsigned char is needed
// because std::isalnum is undefined for negative char values, which the bytes of UTF-8 text can
// be.
bool valid_openid(const std::string &openid)
{
    if (openid.empty() || openid.size() > 64)
        return false;
    for (char c : openid)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    return true;
}

}  // namespace

// A WeChat login or binding needs a scan completed here: the lookup of a scanned code issues a
// ticket for its openid, which one login (or the binding that follows a first login) uses up.
bool Services::scan_ticket_valid(const std::string &openid)
{
    // m_scenes_mutex guards both m_scenes and m_scan_tickets. wechat_bind gets here while it holds
    // the database lock, so the order is database first, scenes second; code that holds this mutex
    // must not go on to take the database lock, or two requests could block each other.
    std::lock_guard lock{m_scenes_mutex};
    // Expired tickets are swept out on each check, so the lookup below needs no time test of its
    // own. A ticket whose expiry equals the current second still counts.
    std::erase_if(m_scan_tickets, [&](const auto &entry) { return entry.second < now(); });
    return m_scan_tickets.contains(openid);
}

void Services::use_scan_ticket(const std::string &openid)
{
    // Takes the mutex itself, so callers must not already hold it. Erasing an openid that has no
    // ticket does nothing.
    std::lock_guard lock{m_scenes_mutex};
    m_scan_tickets.erase(openid);
}

// Last step of the SMS login, the WeChat login and the binding: issues a fresh token for the user
// and returns it with the account figures. The callers must have proved who the user is, since
// nothing is checked here beyond the row's existence.
Response Services::login_answer(std::int64_t user_id)
{
    // Read before the token is issued, so that an unknown id gets a 404 and leaves no token
    // behind.
    auto row = m_db.query_one("SELECT username, quota, used_quota FROM users WHERE id = ?", {user_id});
    if (!row)
        return gateway_error(404, "用户不存在");
    // The token is unlimited, so its remaining quota of 0 is not counted down; chat_completions
    // charges the quota of the user instead.
    const std::string token = issue_token(user_id, "Velmor Login", 0, true);
    return json_response(200, {{"success", true},
                               {"message", "登录成功"},
                               {"token", token},
                               {"data", {{"username", text((*row)[0])}, {"quota", integer((*row)[1])}, {"used_quota", integer((*row)[2])}}}});
}

// Returns the account that holds this phone, creating one on first use. Call it only after a code
// for the phone has been accepted, because it asks for no proof.
std::int64_t Services::user_for_phone(const std::string &phone)
{
    // Held across the lookup, the insert and the read of the new id inside create_user. Without it
    // two first logins with one phone could both find no account. The mutex is recursive, so
    // wechat_bind may call this with the lock already held.
    auto lock = m_db.lock();
    if (auto row = m_db.query_one("SELECT id FROM users WHERE phone = ?", {phone}))
        return integer((*row)[0]);
    // "p" plus 11 digits gives 12 characters, the longest name register_user accepts. Somebody may
    // therefore have registered that very name, in which case a random one of the same length, "u"
    // plus 11 characters, takes its place.
    std::string username = "p" + phone;
    if (m_db.query_one("SELECT id FROM users WHERE username = ?", {username}))
        username = "u" + random_text(11, "abcdefghijkmnpqrstuvwxyz23456789");
    // No password hash is stored, so login() refuses this account until a password is set through
    // update_self.
    const auto id = create_user(username, std::nullopt, phone);
    m_log("signed up " + username + " for phone " + phone);
    return id;
}

// Returns nullopt when the code is accepted and a ready 400 answer otherwise. An accepted code is
// marked used at once, so callers should make their other checks first; a refusal after this point
// would cost the user the code.
std::optional<Response> Services::consume_sms_code(const std::string &phone, const std::string &purpose, const std::string &code)
{
    // Checking the code and marking it used must be one step. Without the lock two requests could
    // both read used = 0 and both get in with the same code.
    auto lock = m_db.lock();
    auto row = m_db.query_one("SELECT purpose, code_digest, expires_at, attempts, used FROM sms_codes WHERE phone = ?", {phone});
    // The missing row is tested first because the other tests read its columns. A code sent at
    // second 1000 expires at 1300: it is accepted at 1300 and refused at 1301. The purpose must
    // match too, so a "login" code cannot confirm a binding.
    if (!row || text((*row)[0]) != purpose || integer((*row)[2]) < now() || integer((*row)[3]) >= sms_max_attempts ||
        integer((*row)[4]) != 0)
        return gateway_error(400, bad_code);
    // The digest covers "phone:code", built exactly as in send_sms; change one and the other must
    // follow, or no code will match. Only a wrong code counts as an attempt, not a refusal by the
    // tests above.
    if (!equal_constant_time(text((*row)[1]), digest_hex(phone + ":" + code))) {
        m_db.execute("UPDATE sms_codes SET attempts = attempts + 1 WHERE phone = ?", {phone});
        return gateway_error(400, bad_code);
    }
    m_db.execute("UPDATE sms_codes SET used = 1 WHERE phone = ?", {phone});
    return std::nullopt;
}

// Creates a code for one phone and purpose, stores its digest and writes the code to the log.
// consume_sms_code is the other half and relies on the columns written here.
Response Services::send_sms(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto phone = trim(string_field(*body, "phone"));
    const auto purpose = string_field(*body, "purpose");
    if (!valid_phone(phone))
        return gateway_error(400, "手机号格式不正确");
    // The purpose is stored with the code and compared later: sms_login asks for "login" and
    // wechat_bind for "bind".
    if (purpose != "login" && purpose != "bind")
        return gateway_error(400, "未知的验证码用途");
    // Keeps the interval check and the insert together, so that two simultaneous requests cannot
    // both pass the check.
    auto lock = m_db.lock();
    if (auto row = m_db.query_one("SELECT sent_at FROM sms_codes WHERE phone = ?", {phone})) {
        // Seconds still to wait. With a code sent at 1000 and a request at 1045 this is 1000 + 60
        // - 1045 = 15, and the request is refused; at 1060 it is 0 and a new code goes out.
        const auto wait = integer((*row)[0]) + sms_interval - now();
        if (wait > 0)
            return gateway_error(429, "发送过于频繁，请 " + std::to_string(wait) + " 秒后再试");
    }
    const std::string code = random_digits(6);
    // The new row starts with attempts and used at 0, so a fresh code brings a full set of tries.
    // The table gets only the digest of the code.
    m_db.execute("INSERT OR REPLACE INTO sms_codes(phone, purpose, code_digest, sent_at, expires_at, attempts, used) "
                 "VALUES(?, ?, ?, ?, ?, 0, 0)",
                 {phone, purpose, digest_hex(phone + ":" + code), now(), now() + sms_lifetime});
    // The log is where the code can be read, since nothing in this function sends a message to the
    // phone.
    m_log("sms code for " + phone + " (" + purpose + "): " + code);
    return json_response(200, {{"success", true}, {"message", "验证码已发送"}});
}

// Logs in by phone, signing the user up on the first visit. The code is consumed before
// user_for_phone runs, so a wrong code never creates an account.
Response Services::sms_login(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto phone = trim(string_field(*body, "phone"));
    const auto code = trim(string_field(*body, "sms_code"));
    if (!valid_phone(phone))
        return gateway_error(400, "手机号格式不正确");
    if (auto refused = consume_sms_code(phone, "login", code))
        return std::move(*refused);
    return login_answer(user_for_phone(phone));
}

// Logs in with an openid whose scan was completed and looked up through wechat_user. The answer is
// a token if the openid belongs to an account, or needBind if wechat_bind must come first.
Response Services::wechat_login(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto openid = string_field(*body, "openid");
    if (openid.empty())
        return gateway_error(400, "缺少 openid");
    // Rows in wechat_users are written by wechat_approve, so an openid that never approved a QR
    // code stops here.
    if (!m_db.query_one("SELECT openid FROM wechat_users WHERE openid = ?", {openid}))
        return gateway_error(404, "未知的微信用户");
    if (!scan_ticket_valid(openid))
        return gateway_error(401, no_scan_ticket);
    auto user = m_db.query_one("SELECT id FROM users WHERE openid = ?", {openid});
    // The ticket is deliberately left unused on this path: wechat_bind, the next call, checks for
    // it and would otherwise answer 401. The status is 200 because the client has to go on, not
    // give up.
    if (!user)
        return json_response(200, {{"success", false}, {"needBind", true}, {"message", "请绑定手机号"}});
    // Spent only now that an account is known, so one scan gives one login.
    use_scan_ticket(openid);
    return login_answer(integer((*user)[0]));
}

// Ties an openid to the account of a phone and logs that account in. It needs both a scan ticket
// for the openid and a "bind" code for the phone.
Response Services::wechat_bind(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto openid = string_field(*body, "openid");
    const auto phone = trim(string_field(*body, "phone"));
    const auto code = trim(string_field(*body, "sms_code"));
    if (openid.empty())
        return gateway_error(400, "缺少 openid");
    if (!valid_phone(phone))
        return gateway_error(400, "手机号格式不正确");
    // Held to the end of the method, so that the two checks for existing bindings still hold when
    // the openid is written. The calls below lock again, which the recursive mutex allows.
    auto lock = m_db.lock();
    if (!m_db.query_one("SELECT openid FROM wechat_users WHERE openid = ?", {openid}))
        return gateway_error(404, "未知的微信用户");
    if (!scan_ticket_valid(openid))
        return gateway_error(401, no_scan_ticket);
    if (m_db.query_one("SELECT id FROM users WHERE openid = ?", {openid}))
        return gateway_error(409, "该微信已绑定其他账号");
    // Three cases: no account has the phone, and user_for_phone will create one; an account has it
    // with a null openid, and that account gets bound; or the openid is already set, and the
    // request is refused.
    auto holder = m_db.query_one("SELECT openid FROM users WHERE phone = ?", {phone});
    if (holder && !is_null((*holder)[0]))
        return gateway_error(409, "该手机号已绑定其他微信");
    // Placed after the other checks because success uses up the code. A binding conflict thus
    // leaves the code unspent.
    if (auto refused = consume_sms_code(phone, "bind", code))
        return std::move(*refused);
    const auto user_id = user_for_phone(phone);
    m_db.execute("UPDATE users SET openid = ? WHERE id = ?", {openid, user_id});
    m_log("bound WeChat user " + openid + " to phone " + phone);
    // The ticket goes only after the binding is stored, so a refusal above leaves it usable for
    // another try.
    use_scan_ticket(openid);
    return login_answer(user_id);
}

// Signing out revokes the login token: it stays listed, refused from then on.
Response Services::sms_logout(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    const auto token = string_field(*body, "token");
    // token_user accepts only tokens with status 1, so signing out a second time with the same
    // token answers 401.
    if (!token_user(token))
        return gateway_error(401, "令牌无效");
    // token_user looks for status = 1, so 0 shuts the token out everywhere that method is used,
    // while list_tokens still shows the row.
    m_db.execute("UPDATE tokens SET status = 0 WHERE key = ?", {token});
    return json_response(200, {{"success", true}, {"message", "已退出登录"}});
}

// Returns the profile behind a login token, which comes in the JSON body here rather than in an
// Authorization header. As token_user does the lookup, each call also refreshes the token's
// accessed_time.
Response Services::user_info(const Request &request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return gateway_error(400, "无效的参数");
    auto user = token_user(string_field(*body, "token"));
    if (!user)
        return gateway_error(401, "令牌无效");
    auto row = m_db.query_one("SELECT username, display_name, quota, used_quota, subscription_plan, aff_code, phone FROM users WHERE id = ?",
                              {*user});
    if (!row)
        return gateway_error(404, "用户不存在");
    // An account without a phone gets a JSON null, not an empty string, so the client can tell the
    // two apart.
    return json_response(200, {{"success", true},
                               {"message", ""},
                               {"data",
                                {{"username", text((*row)[0])},
                                 {"display_name", text((*row)[1])},
                                 {"quota", integer((*row)[2])},
                                 {"used_quota", integer((*row)[3])},
                                 {"subscription_plan", text((*row)[4])},
                                 {"aff_code", text((*row)[5])},
                                 {"phone", is_null((*row)[6]) ? Json(nullptr) : Json(text((*row)[6]))}}}});
}

// Starts a WeChat login: it registers a random scene and returns the address of its image. The
// scene then goes through wechat_approve, is polled with wechat_check and is exchanged for the
// openid by wechat_user.
Response Services::wechat_qrcode(const Request &request)
{
    const std::string scene = random_text(32, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    {
        // The inner block releases the mutex before the log call and the building of the answer.
        std::lock_guard lock{m_scenes_mutex};
        // Scenes are removed only here, when a new one is created. The other methods must
        // therefore compare the age themselves, as an expired scene may still be in the map.
        std::erase_if(m_scenes, [&](const auto &entry) { return entry.second.created + scene_lifetime < now(); });
        m_scenes[scene] = Scene{now(), false, {}};
    }
    m_log("wechat login waiting; approve it at " + request.origin + "/wechat-api/approve?scene=" + scene);
    return json_response(200, {{"success", true}, {"scene", scene}, {"url", request.origin + "/wechat-api/qr/" + scene + ".svg"}});
}

// Polled by the client until scanned turns true. It reports only the state; the openid is given
// out by wechat_user, which asks for the access token.
Response Services::wechat_check(const Request &request)
{
    const auto scene = request.query_value("scene").value_or("");
    if (scene.empty())
        return json_response(400, {{"scanned", false}, {"message", "缺少 scene"}});
    std::lock_guard lock{m_scenes_mutex};
    auto found = m_scenes.find(scene);
    // A scene created at 1000 is found up to and including 1600 and answered with 404 from 1601
    // on.
    if (found == m_scenes.end() || found->second.created + scene_lifetime < now())
        return json_response(404, {{"scanned", false}, {"message", "二维码不存在或已过期"}});
    return json_response(200, {{"scanned", found->second.scanned}});
}

// Exchanges an approved scene, passed as the "code" query value, for its openid and issues the
// scan ticket that wechat_login and wechat_bind ask for. The caller must present the configured
// access token.
Response Services::wechat_user(const Request &request)
{
    std::string token = request.header("authorization");
    // The "Bearer " prefix, 7 characters, is optional: a bare token in the header works as well.
    if (token.rfind("Bearer ", 0) == 0)
        token = token.substr(7);
    if (!equal_constant_time(token, m_options.wechat_access_token))
        return gateway_error(401, "访问令牌无效");
    const auto scene = request.query_value("code").value_or("");
    std::lock_guard lock{m_scenes_mutex};
    auto found = m_scenes.find(scene);
    if (scene.empty() || found == m_scenes.end() || found->second.created + scene_lifetime < now())
        return gateway_error(404, "二维码不存在或已过期");
    if (!found->second.scanned)
        return gateway_error(400, "尚未扫码");
    // Tickets are keyed by openid, so a repeated lookup replaces the expiry rather than adding a
    // ticket. A lookup at 1100 gives a ticket that lasts until 1700.
    m_scan_tickets[found->second.openid] = now() + scene_lifetime;
    return json_response(200, {{"success", true}, {"data", found->second.openid}, {"openid", found->second.openid}});
}

// Lists the scenes that are neither approved nor expired, newest first. wechat_approve_page uses
// this answer to fill its forms.
Response Services::wechat_pending(const Request &)
{
    // Collected under the mutex and sorted after it is released, with the creation time kept
    // alongside as the sort key.
    std::vector<std::pair<std::int64_t, std::string>> waiting;
    {
        std::lock_guard lock{m_scenes_mutex};
        for (const auto &[scene, state] : m_scenes)
            if (!state.scanned && state.created + scene_lifetime >= now())
                waiting.emplace_back(state.created, scene);
    }
    // Only the time is compared; scenes made in the same second keep the order in which the map
    // gave them.
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    Json scenes = Json::array();
    for (const auto &entry : waiting)
        scenes.push_back(entry.second);
    return json_response(200, {{"scenes", scenes}});
}

// Builds a page with one approval form per scene: the one named in the query, or all waiting ones
// when none is named. A named scene is not checked here; wechat_approve does that when the form is
// posted.
Response Services::wechat_approve_page(const Request &request)
{
    std::vector<std::string> scenes;
    if (auto scene = request.query_value("scene"); scene && !scene->empty()) {
        scenes.push_back(*scene);
    } else {
        // Reuses wechat_pending by parsing its JSON body, so the rule for what counts as waiting
        // lives in one place.
        auto pending = Json::parse(wechat_pending(request).body);
        for (const auto &scene : pending["scenes"])
            scenes.push_back(scene.get<std::string>());
    }
    std::string html =
        "<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>本地微信登录</title>"
        "<style>body{font:15px system-ui,sans-serif;max-width:560px;margin:40px auto;color:#1f2937}"
        "form{border:1px solid #d1d5db;border-radius:8px;padding:12px 16px;margin:12px 0}"
        "code{font-size:12px;color:#6b7280}button{padding:6px 14px}</style></head><body>"
        "<h1>本地微信登录</h1><p>This page stands in for the WeChat app on a phone: approve a waiting login "
        "to let the app continue.</p>";
    if (scenes.empty())
        html += "<p>No login is waiting. Open the WeChat tab of the login page, then reload this page.</p>";
    // The scene may come straight from the query string, so it is escaped both in the attribute
    // and in the text. The field names scene and openid are those wechat_approve reads.
    for (const auto &scene : scenes)
        html += "<form method=\"post\" action=\"/wechat-api/approve\"><input type=\"hidden\" name=\"scene\" value=\"" +
                html_escape(scene) + "\"><p><code>" + html_escape(scene) +
                "</code></p><label>WeChat user <input name=\"openid\" value=\"" + default_openid +
                "\"></label> <button type=\"submit\">Approve 确认登录</button></form>";
    html += "</body></html>";
    return text_response(200, "text/html; charset=utf-8", std::move(html));
}

Response Services::wechat_approve(const Request &request)
{
    // The approval page posts a form; tests post JSON.
    auto body = parse_json_object(request.body);
    // A body that parses as a JSON object wins whatever its content type says. The type is matched
    // as a prefix, so a trailing "; charset=UTF-8" does no harm.
    const bool from_form = !body && request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0;
    std::string scene;
    std::string openid;
    if (from_form) {
        auto fields = parse_query(request.body);
        scene = fields["scene"];
        openid = trim(fields["openid"]);
    } else {
        if (!body)
            return gateway_error(400, "无效的参数");
        scene = string_field(*body, "scene");
        openid = trim(string_field(*body, "openid"));
    }
    // An empty field stands for a new WeChat user: "o_" plus 26 random characters, which passes
    // valid_openid.
    if (openid.empty())
        openid = "o_" + random_text(26, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    if (!valid_openid(openid))
        return gateway_error(400, "openid may hold only letters, digits, \"_\" and \"-\" (at most 64)");
    {
        // The checks and the change to scanned happen under one lock, so of two simultaneous
        // approvals one gets the 409. The block ends before the database call, which keeps to the
        // lock order that wechat_bind needs.
        std::lock_guard lock{m_scenes_mutex};
        auto found = m_scenes.find(scene);
        if (scene.empty() || found == m_scenes.end() || found->second.created + scene_lifetime < now())
            return gateway_error(404, "二维码不存在或已过期");
        if (found->second.scanned)
            return gateway_error(409, "该二维码已被扫描");
        found->second.scanned = true;
        found->second.openid = openid;
    }
    // A returning openid keeps its first row and creation time. The row must exist, since
    // wechat_login and wechat_bind look the openid up in this table.
    m_db.execute("INSERT OR IGNORE INTO wechat_users(openid, created) VALUES(?, ?)", {openid, now()});
    m_log("wechat login " + scene + " approved by " + openid);
    if (from_form)
        return text_response(200, "text/html; charset=utf-8",
                             "<!doctype html><meta charset=\"utf-8\"><title>已确认</title>"
                             "<p style=\"font:15px system-ui;margin:40px\">已确认登录（" + html_escape(openid) +
                                 "），请回到知舟。</p>");
    return json_response(200, {{"success", true}, {"openid", openid}});
}

// Draws an SVG that resembles a QR code and shows the address of the approval page. The scene is
// only checked for existence and does not appear in the image; opened without a scene, the page
// lists all waiting ones.
Response Services::wechat_qr_image(const Request &request, const std::string &scene)
{
    {
        std::lock_guard lock{m_scenes_mutex};
        if (!m_scenes.contains(scene))
            return gateway_error(404, "二维码不存在或已过期");
    }
    // Not a scannable code: the page the user opens in a browser instead of scanning with a phone.
    const std::string address = html_escape(request.origin + "/wechat-api/approve");
    // One corner mark: a 42 unit frame with a 16 unit square inside. The offset 13 is (42 - 16) /
    // 2, which centres the inner square.
    auto finder = [](int x, int y) {
        return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"42\" height=\"42\" fill=\"none\" stroke=\"#111\" stroke-width=\"8\"/><rect x=\"" +
               std::to_string(x + 13) + "\" y=\"" + std::to_string(y + 13) + "\" width=\"16\" height=\"16\" fill=\"#111\"/>";
    };
    // The marks sit 14 units from the edges, so the far ones start at 220 - 14 - 42 = 164. The
    // fourth corner stays empty, as in a real QR code.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"220\" height=\"220\" viewBox=\"0 0 220 220\">"
                      "<rect width=\"220\" height=\"220\" fill=\"#fff\"/>" +
                      finder(14, 14) + finder(164, 14) + finder(14, 164) +
                      "<text x=\"110\" y=\"92\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"15\" fill=\"#111\">本地微信登录</text>"
                      "<text x=\"110\" y=\"116\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#374151\">在浏览器打开以确认：</text>"
                      "<text x=\"110\" y=\"134\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"8\" fill=\"#2563eb\">" +
                      address + "</text></svg>";
    return text_response(200, "image/svg+xml", std::move(svg));
}

}  // namespace online_services
