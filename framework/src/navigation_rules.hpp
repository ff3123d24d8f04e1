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
// never loads. Frames may hold blank, data and blob documents, pages of the app scheme's frame
// hosts, and web pages that load by themselves (the main frame is kept from showing those by
// main_frame_may_show).
NavigationVerdict judge_navigation(const NavigationRequest &request);

// The main frame shows only the app's own pages: blank, data and blob documents are for frames.
bool main_frame_may_show(std::string_view url);

// A page's own window.open: on a click, web, mail and phone addresses open in the default
// handler; anything else, and any pop-up without a click, is dropped.
NavigationVerdict judge_window_open(std::string_view url, bool user_gesture);

}  // namespace framework
