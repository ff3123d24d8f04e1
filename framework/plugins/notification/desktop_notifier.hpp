#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/result.hpp"

// Desktop notifications through the freedesktop notification service on the session bus.
// Main thread only; callbacks run there.
namespace framework::notification::detail {

struct Message {
    std::string app_name;
    std::string title;
    std::string body;
    std::string icon;  // a file path or an icon name; addresses are not fetched
};

class DesktopNotifier {
public:
    using ActionHandler = std::function<void(std::uint32_t id, const std::string &action)>;
    using ClosedHandler = std::function<void(std::uint32_t id)>;

    DesktopNotifier(ActionHandler on_action, ClosedHandler on_closed);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier &) = delete;
    DesktopNotifier &operator=(const DesktopNotifier &) = delete;

    // Shows the message; `done` gets the service's id for it, or the failure.
    void send(const Message &message, std::function<void(Result<std::uint32_t>)> done);
    void close(std::uint32_t id);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The icon to hand to the service: local paths and icon names pass, addresses do not.
std::string usable_icon(const std::string &icon);

}  // namespace framework::notification::detail
