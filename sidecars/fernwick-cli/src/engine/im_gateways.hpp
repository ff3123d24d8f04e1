#pragma once

// The chat-platform gateways and their configuration. The bot configuration lives in im.json
// (private to the user); the gateways' states live for this engine run. This engine reaches no
// platform's online service: the WeChat login is simulated here, Feishu connects once both
// credentials are set, and the other platforms answer that they are not available.
#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fernwick::im {

enum class State { Stopped, Started, Connected, Error, Unbound };

// One of the platforms a gateway exists for.
bool known(const std::string &platform);

// The gateways of this engine run: each platform's state, and the WeChat login under way.
class Gateways {
public:
    Gateways();
    ~Gateways();

    // {platform: {connected, started_at, last_error}} for every platform.
    nlohmann::json status();
    // Starts a platform's gateway with the stored configuration; the failure's text is the gateway's last error.
    Result<Ok> start(const std::string &platform, const nlohmann::json &config);
    void stop(const std::string &platform, State to = State::Stopped);
    void stop_all();
    State state(const std::string &platform);
    // The simulated WeChat login: {loginStatus, qrcodeUrl, botId}.
    nlohmann::json weixin_login();
    // The checks of a platform's settings and gateway, with their verdict.
    nlohmann::json test(const std::string &platform, const nlohmann::json &config);

private:
    class Run;
    std::unique_ptr<Run> m_run;
};

std::filesystem::path config_file();
Result<nlohmann::json> read_config();
// The configuration as the page sees it: every platform's credentials masked.
nlohmann::json masked(nlohmann::json config);
// A new configuration over the stored one: credentials that are absent or still the mask keep the
// stored ones (the bot panel writes back what it read).
nlohmann::json merged(nlohmann::json incoming, const nlohmann::json &stored);
// Why a configuration is refused: the platforms' entries must be objects whose known fields have
// their types (`enabled` true or false, the credentials and ids texts).
std::optional<std::string> invalid_config(const nlohmann::json &config);

}  // namespace fernwick::im
