#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace framework {

// Which pages listen for which events. Main thread only.
class EventRegistry {
public:
    void listen(const std::string &webview, const std::string &event, std::uint64_t handler);
    void unlisten(const std::string &webview, const std::string &event, std::uint64_t handler);
    // A page that loads again starts without listeners.
    void forget(const std::string &webview);
    // Labels of the web views with at least one listener for `event`.
    std::vector<std::string> listeners_of(std::string_view event) const;
    bool listens(std::string_view webview, std::string_view event) const;

private:
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> m_listeners;
};

// Event names are kept to letters, digits and "-/:_" so they read the same on both sides.
bool is_valid_event_name(std::string_view name);

// The page script that hands one event to the page's listeners.
std::string event_dispatch_script(std::string_view event, std::uint64_t id, const Json &payload);

}  // namespace framework
