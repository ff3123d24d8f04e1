/*
 * Keeps the run-time state of the chat gateways and handles the stored bot configuration. The
 * public class forwards to one Run object, which guards its state with a single mutex. No timer
 * drives the simulated WeChat login: a start records when the code was shown, and later queries
 * work out from the clock how far it has come. The configuration functions are free of that state:
 * one reads the file, one hides credentials for display, one puts hidden or absent credentials
 * back into an edited version, and one checks field types.
 */
#include "engine/im_gateways.hpp"

#include "engine/json_file.hpp"
#include "engine/paths.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <sstream>

namespace fernwick::im {
namespace {

// A platform's position here is also its slot in the Run's gateway array, so the two sizes must
// stay equal.
const std::array<const char *, 6> platforms{"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"};

// What the configuration answer shows in place of a stored credential.
const std::string secret_mask = "********";

using Clock = std::chrono::steady_clock;

std::string now_text()
{
    // Uses gmtime_r because it fills the caller's own struct, where gmtime shares one between
    // threads. The text is always UTC, as the closing Z says.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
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
    // The three numbers are taken together or not at all: "5000,10000" fails at the third read and
    // leaves the defaults in place. "0,1000,-1" counts as scanned at once, confirms after a second
    // and never expires.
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
    // The sign is tested first, as a negative limit would otherwise count as passed from the
    // start.
    return after_ms >= 0 && elapsed >= std::chrono::milliseconds(after_ms);
}

// A QR-like picture made here (the local engine reaches no WeChat service), as a data: address.
std::string qr_picture(std::uint32_t seed)
{
    // The same seed gives the same picture. The drawing is 29 units wide with a margin of 2, so
    // the cells run from 2 to 26.
    std::mt19937 random{seed};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges">)"
                      R"(<rect width="29" height="29" fill="#fff"/>)";
    // One corner mark: a black 7x7 square, a white 5x5 and a black 3x3. They must be added in this
    // order, since later SVG shapes cover earlier ones; black is the default fill.
    auto finder = [&svg](int x, int y) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + R"(" width="7" height="7"/>)";
        svg += "<rect x=\"" + std::to_string(x + 1) + "\" y=\"" + std::to_string(y + 1) +
               R"(" width="5" height="5" fill="#fff"/>)";
        svg += "<rect x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(y + 2) + R"(" width="3" height="3"/>)";
    };
    for (int y = 2; y < 27; ++y)
        for (int x = 2; x < 27; ++x) {
            // Each corner zone is one cell wider than its mark on the inner sides: the mark at 2
            // covers 2 to 8, and 9 stays white. On the far side the mark starts at 20 and 19 stays
            // white.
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
    // Base64: three bytes form a 24-bit number that is cut into four 6-bit indexes. The cast to an
    // unsigned byte keeps a negative char from spreading its sign over the higher bits.
    for (; i + 2 < svg.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(svg[i]) << 16) | (std::uint8_t(svg[i + 1]) << 8) | std::uint8_t(svg[i + 2]);
        for (int shift : {18, 12, 6, 0})
            encoded += alphabet[(n >> shift) & 63];
    }
    // One or two bytes are left over, and "=" fills the group up to four characters. A lone final
    // ">" (62) gives indexes 15 and 32, so "Pg==".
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

// One platform's state. It is mostly replaced as a whole, so that a start time or error from an
// earlier state does not linger: the error text goes with State::Error, the start time with
// Started and Connected.
struct Gateway {
    State state{State::Stopped};
    std::optional<std::string> started_at;
    std::optional<std::string> last_error;
};

// The login under way. It is active from the start until it is confirmed, expires or is stopped;
// the bot id is set on confirmation and stays readable after active turns false.
struct WeixinLogin {
    bool active{false};
    Clock::time_point shown;
    std::string qrcode;
    std::optional<std::string> bot_id;
};

}  // namespace

bool known(const std::string &platform)
{
    for (const char *name : platforms)
        if (platform == name)
            return true;
    return false;
}

// The state behind `Gateways`, under one lock.
class Gateways::Run {
public:
    // Advances the login before reading, so a confirmation or expiry that came due since the last
    // query already shows. An unset start time or error is reported as null.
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

    // Weixin enters Started and waits for the login, Feishu connects at once if its credentials
    // are filled in, and the rest end in Error with a 503. A failure is both stored in the gateway
    // and returned, so later status queries repeat it. The configuration must be a JSON object, as
    // value() throws on other types.
    Result<Ok> start(const std::string &platform, const nlohmann::json &config)
    {
        std::lock_guard lock{m_mutex};
        auto &gateway = m_gateways[index(platform)];
        if (platform == "weixin") {
            gateway = {State::Started, now_text(), std::nullopt};
            m_login_expired = false;
            // Replaces any earlier login, bot id included, and restarts the clock against which
            // scan, confirmation and expiry are measured.
            m_login = {true, Clock::now(),
                       qr_picture(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())), std::nullopt};
            return Ok{};
        }
        if (platform == "feishu") {
            auto feishu = config.value("feishu", nlohmann::json::object());
            // The object test catches an entry that is present but null or of another type, for
            // which the default above is not used.
            if (!feishu.is_object() || blank(feishu, "appId") || blank(feishu, "appSecret")) {
                gateway = {State::Error, std::nullopt, "The Feishu App ID and App Secret are required"};
                return ApiError{400, "GatewayError", *gateway.last_error};
            }
            gateway = {State::Connected, now_text(), std::nullopt};
            return Ok{};
        }
        gateway = {State::Error, std::nullopt, "The " + platform + " gateway is not available in this engine"};
        return ApiError{503, "GatewayError", *gateway.last_error};
    }

    // Clears the start time and the last error along with the state. For weixin the login is
    // dropped as well; left active, it would be advanced by a later query and could connect the
    // stopped gateway.
    void stop(const std::string &platform, State to = State::Stopped)
    {
        std::lock_guard lock{m_mutex};
        m_gateways[index(platform)] = {to, std::nullopt, std::nullopt};
        if (platform == "weixin") {
            m_login = {};
            m_login_expired = false;
        }
    }

    // Must not hold the mutex here: state() and stop() each lock it, and std::mutex cannot be
    // locked twice by one thread. Unbound platforms are passed over because stop() would turn them
    // into Stopped.
    void stop_all()
    {
        for (const char *name : platforms)
            if (state(name) != State::Unbound)
                stop(name);
    }

    // Returns the state as last recorded, without advancing the login; status(), weixin_login()
    // and test() are the calls that move it on.
    State state(const std::string &platform)
    {
        std::lock_guard lock{m_mutex};
        return m_gateways[index(platform)].state;
    }

    // The order of the cases matters, since a confirmed login is no longer active and would
    // otherwise read as "idle". With the default timings the answer is "waiting_scan" at 3
    // seconds, "scanned" at 7 and "confirmed" from 10.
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
        // The picture is handed out only while a scan is awaited; in the other states the field
        // stays null.
        if (status == "waiting_scan")
            out["qrcodeUrl"] = m_login.qrcode;
        if (m_login.bot_id)
            out["botId"] = *m_login.bot_id;
        return out;
    }

    // Collects findings from the settings and from the gateway's state, then sums them up in one
    // verdict. Only Feishu has its settings checked; nothing is started or changed apart from
    // advancing the login.
    nlohmann::json test(const std::string &platform, const nlohmann::json &config)
    {
        std::lock_guard lock{m_mutex};
        advance_login();
        const auto &gateway = m_gateways[index(platform)];
        nlohmann::json checks = nlohmann::json::array();
        // The suggestion key is left out, not sent empty, when there is no advice to give.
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
        // Covers both Stopped and Unbound.
        default:
            check("warn", "The gateway is not running", "Switch the gateway on first");
        }
        check("info", "This local engine simulates the platform's service");
        // The worst level wins: "fail" is never lowered again, "warn" replaces only "pass", and
        // "info" has no effect. Feishu with both credentials set but not started yields pass, warn
        // and info, so the verdict is "warn".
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
    // A name outside the list lands on the last slot, which belongs to weixin, so names need to
    // pass known() beforehand.
    static std::size_t index(const std::string &platform)
    {
        for (std::size_t i = 0; i < platforms.size(); ++i)
            if (platform == platforms[i])
                return i;
        return platforms.size() - 1;
    }

    // True when the field is missing, is not a text, or holds nothing but whitespace.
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
        // The caller must hold the mutex. Once a login is confirmed, expired or stopped, this
        // returns here, so each outcome is applied once.
        if (!m_login.active)
            return;
        auto elapsed = Clock::now() - m_login.shown;
        auto &weixin = m_gateways[index("weixin")];
        // Queries may come late, when both limits have passed, so the configured order decides and
        // not the moment of asking. With the defaults a first query after 130 seconds still
        // confirms, as 10000 is below 120000; equal limits expire.
        bool confirms_first = m_timings.confirm >= 0 && (m_timings.expire < 0 || m_timings.confirm < m_timings.expire);
        if (confirms_first && reached(m_timings.confirm, elapsed)) {
            // Only the state is changed, so the gateway keeps the start time set by start().
            weixin.state = State::Connected;
            m_login.active = false;
            m_login.bot_id =
                "bot-" + std::to_string(static_cast<std::uint32_t>(m_login.shown.time_since_epoch().count()));
            m_login_expired = false;
        } else if (reached(m_timings.expire, elapsed)) {
            weixin = {State::Error, std::nullopt, "The WeChat QR code expired before the login was confirmed"};
            m_login = {};
            // Outlives the cleared login so that weixin_login() can tell "expired" from "idle"; a
            // new start or a stop resets it.
            m_login_expired = true;
        }
    }

    // Guards the gateways and the login fields below. Private helpers that touch them rely on the
    // calling method to hold it.
    std::mutex m_mutex;
    std::array<Gateway, 6> m_gateways{};
    WeixinLogin m_login;
    bool m_login_expired{false};
    // Read from the environment once, when the Run is built; later changes to the variable have no
    // effect on it.
    LoginTimings m_timings{login_timings()};
};

Gateways::Gateways() : m_run{std::make_unique<Run>()} {}

// Defined here because unique_ptr needs the complete Run type to delete it, and the header only
// declares that type.
Gateways::~Gateways() = default;

nlohmann::json Gateways::status() { return m_run->status(); }

Result<Ok> Gateways::start(const std::string &platform, const nlohmann::json &config)
{
    return m_run->start(platform, config);
}

void Gateways::stop(const std::string &platform, State to) { m_run->stop(platform, to); }

void Gateways::stop_all() { m_run->stop_all(); }

State Gateways::state(const std::string &platform) { return m_run->state(platform); }

nlohmann::json Gateways::weixin_login() { return m_run->weixin_login(); }

nlohmann::json Gateways::test(const std::string &platform, const nlohmann::json &config)
{
    return m_run->test(platform, config);
}

std::filesystem::path config_file()
{
    return paths::config_dir() / "im.json";
}

Result<nlohmann::json> read_config()
{
    // A missing file counts as an empty configuration; unreadable or malformed content comes back
    // as an error.
    return json_file::read_object(config_file(), nlohmann::json::object());
}

namespace {

// A field that holds a credential: an app secret, a bot token, a password, an API or AES key.
bool secret_field(std::string name)
{
    // Lower-casing first lets one list of words match any spelling: "appSecret" becomes
    // "appsecret" and is caught by "secret".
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
    // An empty credential is left empty, so the page can tell one that was never set from one that
    // is hidden.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (it->is_object())
            mask_entry(*it);
        else if (secret_field(it.key()) && it->is_string() && !it->get<std::string>().empty())
            *it = secret_mask;
    }
}

}  // namespace

// The configuration as the page sees it: every platform's credentials masked.
nlohmann::json masked(nlohmann::json config)
{
    // The configuration was taken by value, so masking here leaves the caller's own copy with the
    // real credentials.
    for (auto &[name, entry] : config.items())
        if (entry.is_object())
            mask_entry(entry);
    return config;
}

namespace {

// A credential still showing the mask takes the stored value back (none stored: it is left out).
void keep_masked(nlohmann::json &incoming, const nlohmann::json *stored)
{
    // The loop has no step of its own because erase() already returns the next element; stepping
    // again would skip one.
    for (auto it = incoming.begin(); it != incoming.end();) {
        const nlohmann::json *old =
            stored && stored->is_object() && stored->contains(it.key()) ? &(*stored)[it.key()] : nullptr;
        if (it->is_object()) {
            // Runs even when nothing is stored at this level: the null pointer is passed down, and
            // masks inside the nested object are then removed instead of being saved as
            // credentials.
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

}  // namespace

// A new configuration over the stored one: credentials that are absent or still the mask keep the
// stored ones (the bot panel writes back what it read).
nlohmann::json merged(nlohmann::json incoming, const nlohmann::json &stored)
{
    // Entries that are not objects pass through as sent. An empty text is neither absent nor the
    // mask, so sending "" for a credential clears the stored one.
    for (auto &[name, entry] : incoming.items()) {
        if (!entry.is_object())
            continue;
        const nlohmann::json *old = stored.contains(name) && stored[name].is_object() ? &stored[name] : nullptr;
        // Comes before the test for a stored entry, because masks must be removed even when there
        // is nothing to restore.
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
    // Stops at the first problem and returns its text; nullopt means none was found. Platforms and
    // fields not named here are not checked, and a null entry counts as absent.
    for (const char *platform : platforms) {
        if (!config.contains(platform) || config[platform].is_null())
            continue;
        const auto &entry = config[platform];
        if (!entry.is_object())
            return "The `" + std::string{platform} + "` entry must be an object";
        for (const auto &[key, value] : entry.items()) {
            if (key == "enabled" && !value.is_boolean())
                return "`" + std::string{platform} + ".enabled` must be true or false";
            // Null is accepted for credentials and ids, unlike for `enabled`, where it is refused.
            if ((secret_field(key) || key == "appId" || key == "clientId") && !value.is_string() && !value.is_null())
                return "`" + std::string{platform} + "." + key + "` must be a text";
        }
    }
    return std::nullopt;
}

}  // namespace fernwick::im
