#include "engine/json_file.hpp"
#include "engine/paths.hpp"
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

namespace fernwick::routes {
namespace {

const std::array<const char *, 6> platforms{"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"};

// What the configuration answer shows in place of a stored credential.
const std::string secret_mask = "********";

using Clock = std::chrono::steady_clock;

bool known(const std::string &platform)
{
    for (const char *name : platforms)
        if (platform == name)
            return true;
    return false;
}

std::filesystem::path im_file()
{
    return paths::config_dir() / "im.json";
}

std::string now_text()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A short explanation as the page shows it: plain text, not the error object.
Response plain(unsigned status, const std::string &text)
{
    Response response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

// The simulated WeChat login: milliseconds after the QR code appears at which it counts as
// scanned, as confirmed, and as expired; a negative value never comes. Set by
// FERNWICK_IM_WEIXIN_LOGIN_MS="scan,confirm,expire" (default 5000,10000,120000).
struct LoginTimings {
    long scan{5000};
    long confirm{10000};
    long expire{120000};
};

LoginTimings login_timings()
{
    LoginTimings timings;
    if (const char *text = std::getenv("FERNWICK_IM_WEIXIN_LOGIN_MS")) {
        std::istringstream in{text};
        char comma = 0;
        LoginTimings read;
        if (in >> read.scan >> comma >> read.confirm >> comma >> read.expire)
            timings = read;
    }
    return timings;
}

bool reached(long after_ms, Clock::duration elapsed)
{
    return after_ms >= 0 && elapsed >= std::chrono::milliseconds(after_ms);
}

// A QR-like picture made here (the local engine reaches no WeChat service), as a data: address.
std::string qr_picture(std::uint32_t seed)
{
    std::mt19937 random{seed};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges">)"
                      R"(<rect width="29" height="29" fill="#fff"/>)";
    auto finder = [&svg](int x, int y) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + R"(" width="7" height="7"/>)";
        svg += "<rect x=\"" + std::to_string(x + 1) + "\" y=\"" + std::to_string(y + 1) +
               R"(" width="5" height="5" fill="#fff"/>)";
        svg += "<rect x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(y + 2) + R"(" width="3" height="3"/>)";
    };
    for (int y = 2; y < 27; ++y)
        for (int x = 2; x < 27; ++x) {
            bool in_finder = (x < 10 && y < 10) || (x > 18 && y < 10) || (x < 10 && y > 18);
            if (!in_finder && random() % 2)
                svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + R"(" width="1" height="1"/>)";
        }
    finder(2, 2);
    finder(20, 2);
    finder(2, 20);
    svg += "</svg>";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    std::size_t i = 0;
    for (; i + 2 < svg.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(svg[i]) << 16) | (std::uint8_t(svg[i + 1]) << 8) | std::uint8_t(svg[i + 2]);
        for (int shift : {18, 12, 6, 0})
            encoded += alphabet[(n >> shift) & 63];
    }
    if (i < svg.size()) {
        std::uint32_t n = std::uint8_t(svg[i]) << 16;
        if (i + 1 < svg.size())
            n |= std::uint8_t(svg[i + 1]) << 8;
        encoded += alphabet[(n >> 18) & 63];
        encoded += alphabet[(n >> 12) & 63];
        encoded += i + 1 < svg.size() ? alphabet[(n >> 6) & 63] : '=';
        encoded += '=';
    }
    return "data:image/svg+xml;base64," + encoded;
}

enum class State { Stopped, Started, Connected, Error, Unbound };

struct Gateway {
    State state{State::Stopped};
    std::optional<std::string> started_at;
    std::optional<std::string> last_error;
};

struct WeixinLogin {
    bool active{false};
    Clock::time_point shown;
    std::string qrcode;
    std::optional<std::string> bot_id;
};

// The gateways of this engine run: each platform's state, and the WeChat login under way.
class Gateways {
public:
    nlohmann::json status()
    {
        std::lock_guard lock{m_mutex};
        advance_login();
        nlohmann::json out = nlohmann::json::object();
        for (std::size_t i = 0; i < platforms.size(); ++i) {
            const auto &gateway = m_gateways[i];
            out[platforms[i]] = {
                {"connected", gateway.state == State::Connected},
                {"started_at", gateway.started_at ? nlohmann::json(*gateway.started_at) : nlohmann::json()},
                {"last_error", gateway.last_error ? nlohmann::json(*gateway.last_error) : nlohmann::json()}};
        }
        return out;
    }

    Response start(const std::string &platform, const nlohmann::json &config)
    {
        std::lock_guard lock{m_mutex};
        auto &gateway = m_gateways[index(platform)];
        if (platform == "weixin") {
            gateway = {State::Started, now_text(), std::nullopt};
            m_login_expired = false;
            m_login = {true, Clock::now(),
                       qr_picture(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())), std::nullopt};
            return json(true);
        }
        if (platform == "feishu") {
            auto feishu = config.value("feishu", nlohmann::json::object());
            if (!feishu.is_object() || blank(feishu, "appId") || blank(feishu, "appSecret")) {
                gateway = {State::Error, std::nullopt, "The Feishu App ID and App Secret are required"};
                return plain(400, *gateway.last_error);
            }
            gateway = {State::Connected, now_text(), std::nullopt};
            return json(true);
        }
        gateway = {State::Error, std::nullopt, "The " + platform + " gateway is not available in this engine"};
        return plain(503, *gateway.last_error);
    }

    void stop(const std::string &platform, State to = State::Stopped)
    {
        std::lock_guard lock{m_mutex};
        m_gateways[index(platform)] = {to, std::nullopt, std::nullopt};
        if (platform == "weixin") {
            m_login = {};
            m_login_expired = false;
        }
    }

    void stop_all()
    {
        for (const char *name : platforms)
            if (state(name) != State::Unbound)
                stop(name);
    }

    State state(const std::string &platform)
    {
        std::lock_guard lock{m_mutex};
        return m_gateways[index(platform)].state;
    }

    nlohmann::json weixin_login()
    {
        std::lock_guard lock{m_mutex};
        advance_login();
        std::string status = "idle";
        if (m_gateways[index("weixin")].state == State::Connected) {
            status = "confirmed";
        } else if (m_login.active) {
            auto elapsed = Clock::now() - m_login.shown;
            status = reached(m_timings.scan, elapsed) ? "scanned" : "waiting_scan";
        } else if (m_login_expired) {
            status = "expired";
        }
        nlohmann::json out = {{"loginStatus", status}, {"qrcodeUrl", nullptr}, {"botId", nullptr}};
        if (status == "waiting_scan")
            out["qrcodeUrl"] = m_login.qrcode;
        if (m_login.bot_id)
            out["botId"] = *m_login.bot_id;
        return out;
    }

    nlohmann::json test(const std::string &platform, const nlohmann::json &config)
    {
        std::lock_guard lock{m_mutex};
        advance_login();
        const auto &gateway = m_gateways[index(platform)];
        nlohmann::json checks = nlohmann::json::array();
        auto check = [&checks](const char *level, std::string message, std::string suggestion = {}) {
            nlohmann::json item = {{"level", level}, {"message", std::move(message)}};
            if (!suggestion.empty())
                item["suggestion"] = std::move(suggestion);
            checks.push_back(std::move(item));
        };
        if (platform == "feishu") {
            auto feishu = config.value("feishu", nlohmann::json::object());
            if (!feishu.is_object() || blank(feishu, "appId") || blank(feishu, "appSecret"))
                check("fail", "App ID or App Secret is missing", "Fill in both credentials of the Feishu app");
            else
                check("pass", "App ID and App Secret are set");
        }
        switch (gateway.state) {
        case State::Connected:
            check("pass", "The " + std::string{platform} + " gateway is connected");
            break;
        case State::Started:
            check("warn", "The gateway is waiting for the login", "Scan the QR code with WeChat and confirm");
            break;
        case State::Error:
            check("fail", gateway.last_error.value_or("The gateway failed"), "Check the settings and start it again");
            break;
        default:
            check("warn", "The gateway is not running", "Switch the gateway on first");
        }
        check("info", "This local engine simulates the platform's service");
        std::string verdict = "pass";
        for (const auto &item : checks) {
            if (item["level"] == "fail")
                verdict = "fail";
            else if (item["level"] == "warn" && verdict == "pass")
                verdict = "warn";
        }
        return {{"platform", platform}, {"verdict", verdict}, {"testedAt", now_text()}, {"checks", checks}};
    }

private:
    static std::size_t index(const std::string &platform)
    {
        for (std::size_t i = 0; i < platforms.size(); ++i)
            if (platform == platforms[i])
                return i;
        return platforms.size() - 1;
    }

    static bool blank(const nlohmann::json &object, const char *field)
    {
        auto it = object.find(field);
        if (it == object.end() || !it->is_string())
            return true;
        return it->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos;
    }

    // Moves the simulated WeChat login along the clock: confirmed connects the gateway; a code
    // not confirmed in time expires and the gateway waits no more.
    void advance_login()
    {
        if (!m_login.active)
            return;
        auto elapsed = Clock::now() - m_login.shown;
        auto &weixin = m_gateways[index("weixin")];
        bool confirms_first = m_timings.confirm >= 0 && (m_timings.expire < 0 || m_timings.confirm < m_timings.expire);
        if (confirms_first && reached(m_timings.confirm, elapsed)) {
            weixin.state = State::Connected;
            m_login.active = false;
            m_login.bot_id =
                "bot-" + std::to_string(static_cast<std::uint32_t>(m_login.shown.time_since_epoch().count()));
            m_login_expired = false;
        } else if (reached(m_timings.expire, elapsed)) {
            weixin = {State::Error, std::nullopt, "The WeChat QR code expired before the login was confirmed"};
            m_login = {};
            m_login_expired = true;
        }
    }

    std::mutex m_mutex;
    std::array<Gateway, 6> m_gateways{};
    WeixinLogin m_login;
    bool m_login_expired{false};
    LoginTimings m_timings{login_timings()};
};

Result<nlohmann::json> read_config()
{
    return json_file::read_object(im_file(), nlohmann::json::object());
}

// A field that holds a credential: an app secret, a bot token, a password, an API or AES key.
bool secret_field(std::string name)
{
    for (auto &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "appid" || name == "clientid")
        return false;
    for (const char *word : {"secret", "token", "password", "passwd", "key", "credential"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

// Masks every credential in a platform's entry, nested objects included.
void mask_entry(nlohmann::json &entry)
{
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (it->is_object())
            mask_entry(*it);
        else if (secret_field(it.key()) && it->is_string() && !it->get<std::string>().empty())
            *it = secret_mask;
    }
}

// The configuration as the page sees it: every platform's credentials masked.
nlohmann::json masked(nlohmann::json config)
{
    for (auto &[name, entry] : config.items())
        if (entry.is_object())
            mask_entry(entry);
    return config;
}

// A credential still showing the mask takes the stored value back (none stored: it is left out).
void keep_masked(nlohmann::json &incoming, const nlohmann::json *stored)
{
    for (auto it = incoming.begin(); it != incoming.end();) {
        const nlohmann::json *old =
            stored && stored->is_object() && stored->contains(it.key()) ? &(*stored)[it.key()] : nullptr;
        if (it->is_object()) {
            keep_masked(*it, old);
        } else if (secret_field(it.key()) && *it == secret_mask) {
            if (!old) {
                it = incoming.erase(it);
                continue;
            }
            *it = *old;
        }
        ++it;
    }
}

// A new configuration over the stored one: credentials that are absent or still the mask keep the
// stored ones (the bot panel writes back what it read).
nlohmann::json merged(nlohmann::json incoming, const nlohmann::json &stored)
{
    for (auto &[name, entry] : incoming.items()) {
        if (!entry.is_object())
            continue;
        const nlohmann::json *old = stored.contains(name) && stored[name].is_object() ? &stored[name] : nullptr;
        keep_masked(entry, old);
        if (!old)
            continue;
        // A credential left out keeps the stored one, as the page may send only what it shows.
        for (const auto &[key, value] : old->items())
            if (secret_field(key) && !entry.contains(key))
                entry[key] = value;
    }
    return incoming;
}

// The platforms' entries must be objects whose known fields have their types: `enabled` true or
// false, the credentials and ids texts.
std::optional<std::string> invalid_config(const nlohmann::json &config)
{
    for (const char *platform : platforms) {
        if (!config.contains(platform) || config[platform].is_null())
            continue;
        const auto &entry = config[platform];
        if (!entry.is_object())
            return "The `" + std::string{platform} + "` entry must be an object";
        for (const auto &[key, value] : entry.items()) {
            if (key == "enabled" && !value.is_boolean())
                return "`" + std::string{platform} + ".enabled` must be true or false";
            if ((secret_field(key) || key == "appId" || key == "clientId") && !value.is_string() && !value.is_null())
                return "`" + std::string{platform} + "." + key + "` must be a text";
        }
    }
    return std::nullopt;
}

}  // namespace

// The chat-platform gateways. The bot configuration lives in im.json (private to the user); the
// gateways' states live for this engine run. This engine reaches no platform's online service:
// the WeChat login is simulated here, Feishu connects once both credentials are set, and the
// other platforms answer that they are not available.
void add_im_routes(Router &router, Services &)
{
    auto gateways = std::make_shared<Gateways>();
    auto config_lock = std::make_shared<std::mutex>();

    router.add(
        "GET", "/im/status", [gateways](Request &) { return json(gateways->status()); }, Scope::Global);

    router.add(
        "GET", "/im/config",
        [config_lock](Request &) {
            std::lock_guard lock{*config_lock};
            auto config = read_config();
            if (!config)
                return error(config.error());
            return json(masked(*config));
        },
        Scope::Global);

    router.add(
        "PUT", "/im/config",
        [config_lock](Request &request) {
            auto body = body_object(request, false);
            if (!body)
                return plain(400, body.error().message);
            if (auto invalid = invalid_config(*body))
                return plain(400, *invalid);
            std::lock_guard lock{*config_lock};
            auto stored = read_config();
            if (!stored)
                return error(stored.error());
            return ok_or_error(
                json_file::write(im_file(), merged(std::move(*body), *stored), json_file::Privacy::Private));
        },
        Scope::Global);

    router.add(
        "POST", "/im/gateway/stop-all",
        [gateways](Request &) {
            gateways->stop_all();
            return json(true);
        },
        Scope::Global);

    router.add(
        "GET", "/im/gateway/weixin/login-status", [gateways](Request &) { return json(gateways->weixin_login()); },
        Scope::Global);

    router.add(
        "POST", "/im/gateway/{platform}/{action}",
        [gateways, config_lock](Request &request) {
            const auto &platform = request.param("platform");
            const auto &action = request.param("action");
            if (!known(platform))
                return plain(404, "Unknown platform: " + platform);
            if (action == "stop") {
                if (gateways->state(platform) != State::Unbound)
                    gateways->stop(platform);
                return json(true);
            }
            std::unique_lock lock{*config_lock};
            auto config = read_config();
            if (!config)
                return error(config.error());
            if (action == "unbind") {
                gateways->stop(platform, State::Unbound);
                config->erase(platform);
                return ok_or_error(json_file::write(im_file(), *config, json_file::Privacy::Private));
            }
            lock.unlock();
            if (action == "test")
                return json(gateways->test(platform, *config));
            if (action == "start")
                return gateways->start(platform, *config);
            return plain(404, "Unknown gateway action: " + action);
        },
        Scope::Global);
}

}  // namespace fernwick::routes
