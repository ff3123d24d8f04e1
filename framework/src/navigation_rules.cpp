#include "navigation_rules.hpp"

#include <array>
#include <cctype>
#include <string>

#include "bridge.hpp"
#include "framework/context.hpp"

namespace framework {
namespace {

std::string scheme_of(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return scheme;
}

bool is_outside_address(const std::string &scheme)
{
    constexpr std::array<std::string_view, 4> outside = {"http", "https", "mailto", "tel"};
    for (auto candidate : outside) {
        if (scheme == candidate)
            return true;
    }
    return false;
}

bool is_inner_document(std::string_view url, const std::string &scheme)
{
    return url == "about:blank" || url == "about:srcdoc" || scheme == "data" || scheme == "blob";
}

}  // namespace

NavigationVerdict judge_navigation(const NavigationRequest &request)
{
    auto scheme = scheme_of(request.url);
    if (is_outside_address(scheme)) {
        if (request.new_window || request.user_gesture)
            return NavigationVerdict::OpenOutside;
        // A frame may load a web page by itself (an embedded editor). The navigation decision cannot
        // tell it from the main frame; the main frame's response is refused before it shows.
        return scheme == "http" || scheme == "https" ? NavigationVerdict::Allow : NavigationVerdict::Block;
    }
    if (request.new_window)
        return NavigationVerdict::Block;
    if (bridge::is_app_origin(request.url) || is_inner_document(request.url, scheme))
        return NavigationVerdict::Allow;
    // Another host of the app scheme: a frame host's page (the scheme answers no other host).
    if (scheme == app_scheme)
        return NavigationVerdict::Allow;
    return NavigationVerdict::Block;
}

bool main_frame_may_show(std::string_view url)
{
    return bridge::is_app_origin(url);
}

NavigationVerdict judge_window_open(std::string_view url, bool user_gesture)
{
    if (!user_gesture)
        return NavigationVerdict::Block;
    return is_outside_address(scheme_of(url)) ? NavigationVerdict::OpenOutside : NavigationVerdict::Block;
}

}  // namespace framework
