/*
 * Prepares the store and dispatches requests to the service handlers. A request enters through
 * handle, which lets route choose a handler by path and then by method, turns exceptions into a
 * 500 answer and logs the outcome. The tables must exist before handlers use them, so initialise
 * runs the schema and then the seeding. The remaining functions are small JSON and time helpers.
 */
#include "services.hpp"

#include "secrets.hpp"

#include <ctime>
#include <exception>

namespace online_services {
namespace {

// Run at every initialise, which IF NOT EXISTS makes harmless for existing tables. It also means
// that a column changed here does not reach a store that already has the table. The phone and
// openid columns of users are UNIQUE but may be NULL, and SQLite lets many rows hold NULL, so
// accounts without them do not collide. In sms_codes the phone is the key, so a number has at most
// one code row.
constexpr std::string_view schema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT,
  phone TEXT UNIQUE,
  openid TEXT UNIQUE,
  quota INTEGER NOT NULL,
  used_quota INTEGER NOT NULL DEFAULT 0,
  subscription_plan TEXT NOT NULL DEFAULT '',
  aff_code TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id),
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  status INTEGER NOT NULL DEFAULT 1,
  created_time INTEGER NOT NULL,
  accessed_time INTEGER NOT NULL,
  remain_quota INTEGER NOT NULL,
  unlimited_quota INTEGER NOT NULL,
  used_quota INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sms_codes(
  phone TEXT PRIMARY KEY,
  purpose TEXT NOT NULL,
  code_digest TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS wechat_users(
  openid TEXT PRIMARY KEY,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS message_reads(
  user_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY(user_id, message_id));
CREATE TABLE IF NOT EXISTS skills(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  scenario TEXT NOT NULL,
  content TEXT NOT NULL,
  submitter TEXT NOT NULL,
  tags TEXT NOT NULL,
  downloads INTEGER NOT NULL,
  created TEXT NOT NULL,
  updated TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS scholar_preferences(
  user_id TEXT PRIMARY KEY,
  topics TEXT NOT NULL,
  journals TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

std::int64_t system_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Response not_found(const Request &request)
{
    return json_response(404, {{"success", false}, {"message", "No such route: " + request.method + " " + request.path}});
}

// Used when the path is known but the method is not, so a caller can tell a wrong method (405)
// from a wrong path (404).
Response not_allowed(const Request &request)
{
    return json_response(405, {{"success", false}, {"message", "Method " + request.method + " is not allowed on " + request.path}});
}

}  // namespace

std::optional<Json> parse_json_object(const std::string &body)
{
    // The false argument turns exceptions off: malformed text comes back as a discarded value.
    // Valid JSON that is not an object, such as [1], is refused as well.
    auto value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

Response gateway_error(int status, const std::string &message)
{
    return json_response(status, {{"success", false}, {"message", message}});
}

// A missing field, a field of another type and an empty string all give an empty string, so
// callers cannot tell these cases apart.
std::string string_field(const Json &object, const char *name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

namespace {

// Unix seconds as a UTC time written with a strftime format.
std::string utc_text(std::int64_t seconds, const char *format)
{
    std::time_t time = seconds;
    std::tm parts{};
    // gmtime_r fills the local struct; plain gmtime would share one static buffer between threads.
    gmtime_r(&time, &parts);
    // The longest format used here gives 24 characters for a four-digit year, which fits with the
    // closing zero. A longer format needs a larger buffer, since the result of strftime is not
    // checked.
    char out[32];
    std::strftime(out, sizeof out, format, &parts);
    return out;
}

}  // namespace

std::string utc_date(std::int64_t seconds) { return utc_text(seconds, "%Y-%m-%d"); }

std::string utc_timestamp(std::int64_t seconds) { return utc_text(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

// The milliseconds are a literal .000 because the input has whole seconds only: 0 gives 1970-01-01
// 00:00:00.000Z.
std::string record_time(std::int64_t seconds) { return utc_text(seconds, "%Y-%m-%d %H:%M:%S.000Z"); }

// Keeps a reference to the database, which must therefore outlive this object.
Services::Services(Options options, Database &db, Log log)
    : m_options{std::move(options)}, m_db{db}, m_log{std::move(log)}, m_now{system_now}
{
    // Taken once from the system clock; set_clock does not change it, and it stays the same when a
    // long run passes midnight.
    m_today = utc_date(system_now());
}

// The schema comes first because seed starts by reading the meta table. Seeding takes its times
// from now(), so a clock set before this call also dates the seeded records.
void Services::initialise()
{
    m_db.execute_script(schema);
    seed();
}

// Exceptions derived from std::exception end here as a logged error and a 500 answer, so one
// failing route does not take its caller down. The summary line is logged afterwards in both
// cases, so a failure leaves two log lines.
Response Services::handle(const Request &request)
{
    Response response;
    try {
        response = route(request);
    } catch (const std::exception &error) {
        m_log("error while answering " + request.method + " " + request.path + ": " + error.what());
        response = gateway_error(500, "The online services stand-in failed: " + std::string{error.what()});
    }
    // A streamed answer is logged as "stream" in place of its status.
    m_log(request.method + " " + request.path + " -> " + (response.stream ? std::string{"stream"} : std::to_string(response.status)));
    return response;
}

// Tests exact paths first, then prefixes; the first match wins. For most paths the method is
// checked here, while the message, skills, scholar and speech routes receive requests of any
// method and must judge it themselves.
Response Services::route(const Request &request)
{
    const auto &method = request.method;
    const auto &path = request.path;
    auto is = [&](std::string_view wanted) { return method == wanted; };
    // Gives what follows the prefix, or nothing when the path does not start with it. A path equal
    // to the prefix gives an empty string, which still counts as a match.
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            return path.substr(prefix.size());
        return std::nullopt;
    };

    if (path == "/health")
        return is("GET") ? json_response(200, {{"ok", true}}) : not_allowed(request);

    // Model gateway
    if (path == "/api/user/register")
        return is("POST") ? register_user(request) : not_allowed(request);
    if (path == "/api/user/login")
        return is("POST") ? login(request) : not_allowed(request);
    if (path == "/api/user/logout")
        return is("GET") || is("POST") ? logout(request) : not_allowed(request);
    if (path == "/api/user/self")
        return is("GET") ? get_self(request) : is("PUT") ? update_self(request) : not_allowed(request);
    // Both spellings are listed because paths are compared exactly, without dropping a final
    // slash.
    if (path == "/api/token/" || path == "/api/token")
        return is("POST") ? create_token(request) : is("GET") ? list_tokens(request) : not_allowed(request);
    if (path == "/v1/models")
        return is("GET") ? list_models(request) : not_allowed(request);
    if (path == "/v1/chat/completions")
        return is("POST") ? chat_completions(request) : not_allowed(request);

    // Account service
    if (path == "/sms-api/send")
        return is("POST") ? send_sms(request) : not_allowed(request);
    if (path == "/sms-api/sms-login")
        return is("POST") ? sms_login(request) : not_allowed(request);
    if (path == "/sms-api/wechat-login")
        return is("POST") ? wechat_login(request) : not_allowed(request);
    if (path == "/sms-api/wechat-bind")
        return is("POST") ? wechat_bind(request) : not_allowed(request);
    if (path == "/sms-api/logout")
        return is("POST") ? sms_logout(request) : not_allowed(request);
    if (path == "/sms-api/user-info")
        return is("POST") ? user_info(request) : not_allowed(request);

    // WeChat login service
    if (path == "/wechat-api/api/wechat/qrcode")
        return is("GET") ? wechat_qrcode(request) : not_allowed(request);
    if (path == "/wechat-api/api/wechat/check")
        return is("GET") ? wechat_check(request) : not_allowed(request);
    if (path == "/wechat-api/api/wechat/user")
        return is("GET") ? wechat_user(request) : not_allowed(request);
    if (path == "/wechat-api/api/wechat/pending")
        return is("GET") ? wechat_pending(request) : not_allowed(request);
    if (path == "/wechat-api/approve")
        return is("GET") ? wechat_approve_page(request) : is("POST") ? wechat_approve(request) : not_allowed(request);
    // For /wechat-api/qr/abc.svg the rest is abc.svg, and cutting four characters leaves the scene
    // abc. Without the .svg ending the request falls through to the 404 at the end.
    if (auto rest = rest_after("/wechat-api/qr/"); rest && rest->ends_with(".svg"))
        return is("GET") ? wechat_qr_image(request, rest->substr(0, rest->size() - 4)) : not_allowed(request);

    // Only the match matters here; messages_route gets no rest and has to read the path from the
    // request.
    if (rest_after("/msg-api/"))
        return messages_route(request);
    // This prefix and the next two have no final slash, so the rest keeps its leading one:
    // /skills-api/x hands over /x.
    if (auto rest = rest_after("/skills-api"))
        return skills_route(request, *rest);
    if (auto rest = rest_after("/scholar-api"))
        return scholar_route(request, *rest);
    if (auto rest = rest_after("/speech"))
        return speech_route(request, *rest);

    // These prefixes end in a slash, so the rest starts without one.
    if (auto rest = rest_after("/python/downloads/"))
        return is("GET") ? python_download(*rest) : not_allowed(request);
    if (auto rest = rest_after("/pypi/"))
        return is("GET") ? package_index(request, *rest) : not_allowed(request);
    if (auto rest = rest_after("/velmor-updates/"))
        return is("GET") ? update_feed(*rest) : not_allowed(request);

    return not_found(request);
}

}  // namespace online_services
