#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The agent server's chat-platform gateway states, read strictly and written in a fixed form.
namespace velmor::im {

struct PlatformStatus {
    bool connected{false};
    std::optional<std::string> started_at;
    std::optional<std::string> last_error;
};

struct IMGatewayStatus {
    PlatformStatus dingtalk;
    PlatformStatus feishu;
    PlatformStatus telegram;
    PlatformStatus discord;
    PlatformStatus nim;
    PlatformStatus weixin;
};

// The platforms in their declared order.
inline constexpr std::array<std::string_view, 6> platform_names{"dingtalk", "feishu", "telegram",
                                                                "discord",  "nim",    "weixin"};

bool is_known_platform(std::string_view name);

PlatformStatus &platform_of(IMGatewayStatus &status, std::size_t index);
const PlatformStatus &platform_of(const IMGatewayStatus &status, std::size_t index);

// Nothing unless `body` is exactly one valid status: an object (any key order, unknown keys
// skipped, no key twice) or the positional array form; `connected` a boolean, the two texts a
// text or null, every platform present.
std::optional<IMGatewayStatus> read_status(std::string_view body);

// Compact JSON with every platform and field present, in declared order.
std::string write_status(const IMGatewayStatus &status);

}  // namespace velmor::im
