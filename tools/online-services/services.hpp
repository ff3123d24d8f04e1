#pragma once

#include "database.hpp"
#include "http_types.hpp"
#include "options.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace online_services {

using Log = std::function<void(const std::string &)>;

// Every online service the app calls, as one request handler. Routes map a request to a response and
// never touch a socket, so tests call `handle` directly.
class Services {
public:
    Services(Options options, Database &db, Log log);

    // Creates the tables and the seeded records on a new store.
    void initialise();
    Response handle(const Request &request);

    // Seconds since 1970; tests move it to expire codes and scenes.
    void set_clock(std::function<std::int64_t()> now) { m_now = std::move(now); }

private:
    Response route(const Request &request);

    // Model gateway
    Response register_user(const Request &request);
    Response login(const Request &request);
    Response get_self(const Request &request);
    Response update_self(const Request &request);
    Response create_token(const Request &request);
    Response list_tokens(const Request &request);
    Response list_models(const Request &request);
    Response chat_completions(const Request &request);
    std::variant<std::int64_t, Response> session_user(const Request &request);
    std::optional<std::int64_t> token_user(const std::string &key);
    std::string issue_token(std::int64_t user_id, const std::string &name, std::int64_t remain_quota, bool unlimited);
    Response forward(const std::string &method, const std::string &path, const std::string &body, std::int64_t user_id);

    // Account service and WeChat login
    Response send_sms(const Request &request);
    Response sms_login(const Request &request);
    Response wechat_login(const Request &request);
    Response wechat_bind(const Request &request);
    Response user_info(const Request &request);
    Response wechat_qrcode(const Request &request);
    Response wechat_check(const Request &request);
    Response wechat_user(const Request &request);
    Response wechat_pending(const Request &request);
    Response wechat_approve_page(const Request &request);
    Response wechat_approve(const Request &request);
    Response wechat_qr_image(const Request &request, const std::string &scene);
    // The code check of the phone flows: an empty optional when the code is good (it is used up).
    std::optional<Response> consume_sms_code(const std::string &phone, const std::string &purpose, const std::string &code);
    std::int64_t user_for_phone(const std::string &phone);
    std::int64_t create_user(const std::string &username, const std::optional<std::string> &password_hash,
                             const std::optional<std::string> &phone);
    Response login_answer(std::int64_t user_id);
    bool scan_ticket_valid(const std::string &openid);
    void use_scan_ticket(const std::string &openid);
    Response logout(const Request &request);
    Response sms_logout(const Request &request);

    // Message centre
    Response messages_route(const Request &request);

    // Skills service
    Response skills_route(const Request &request, const std::string &rest);
    Json skill_json(const Row &row);

    // Scholar service
    Response scholar_route(const Request &request, const std::string &rest);

    // Speech service
    Response speech_route(const Request &request, const std::string &rest);

    // Python mirror, package index and update feed
    Response python_download(const std::string &rest);
    Response package_index(const Request &request, const std::string &rest);
    Response update_feed(const std::string &rest);

    void seed();
    std::int64_t now() const { return m_now(); }

    struct Scene {
        std::int64_t created{0};
        bool scanned{false};
        std::string openid;
    };

    Options m_options;
    Database &m_db;
    Log m_log;
    std::function<std::int64_t()> m_now;
    std::mutex m_scenes_mutex;
    std::map<std::string, Scene> m_scenes;
    std::map<std::string, std::int64_t> m_scan_tickets;  // openid -> expiry, under m_scenes_mutex
    std::once_flag m_dummy_hash_once;
    std::string m_dummy_hash;  // verified against when a user name is unknown, so both failures take as long
    std::string m_today;       // UTC date of the start, YYYY-MM-DD: the scholar digests hang off it
};

// Helpers shared by the route files.
std::optional<Json> parse_json_object(const std::string &body);
Response gateway_error(int status, const std::string &message);
std::string string_field(const Json &object, const char *name);
std::string utc_date(std::int64_t seconds);
std::string utc_timestamp(std::int64_t seconds);  // "YYYY-MM-DDTHH:MM:SSZ"
std::string record_time(std::int64_t seconds);    // "YYYY-MM-DD HH:MM:SS.000Z", as the stored records write it

}  // namespace online_services
