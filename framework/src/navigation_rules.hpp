#pragma once

#include <string_view>

namespace framework {

enum class NavigationVerdict { Allow, OpenOutside, Block };

struct NavigationRequest {
    std::string_view url;
    bool new_window{false};    // a link with a new-window target, or window.open
    bool user_gesture{false};  // a click or key press started it
};

// The web view stays on the app's own pages: web, mail and phone addresses that the person
// asked for open in the default handler; anything else off the app origin (files above all)
// never loads. Frames may hold blank, data and blob documents.
NavigationVerdict judge_navigation(const NavigationRequest &request);

}  // namespace framework
