#pragma once

#include "framework/plugin.hpp"

namespace velmor {

// Keeps the page at its own scale: pinch gestures and Ctrl + mouse wheel no longer zoom the web
// view, so only the page's own zoom keys change the zoom. WebKitGTK has no switch for this.
class PinchZoomDisablePlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "Does not matter here"; }
    void on_window_created(framework::App &app, framework::Window &window) override;
};

}  // namespace velmor
