/*
 * Lists the app's web views and runs zoom, geometry and devtools commands on one of them. handle()
 * finds the target window first, by label or else by the calling web view, and run() then acts on
 * a window known to exist. As a view shares its window's label, both lookups go through the app's
 * windows.
 */
#include <algorithm>

#include "core/args.hpp"
#include "core/core_plugins.hpp"
#include "framework/app.hpp"

namespace framework::core {
namespace {

// Zoom bounds of the page's own zoom keys; other values are clamped into them.
constexpr double min_zoom = 0.2;
constexpr double max_zoom = 10.0;

// plugin:webview|<command>: each window has exactly one web view, with the window's label.
class WebviewPlugin final : public Plugin {
public:
    std::string_view name() const override { return "webview"; }

    bool handle(App &app, std::string_view command, Invocation &call, Responder &responder) override
    {
        // Needs no target, so it is answered before the label is read.
        if (command == "get_all_webviews") {
            Json views = Json::array();
            for (Window *window : app.windows())
                views.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
            responder.resolve(std::move(views));
            return true;
        }
        // Keep this list in step with run(): a command missing here never gets there, and one
        // listed here without its own branch there would toggle the devtools.
        if (command != "set_webview_zoom" && command != "webview_position" && command != "webview_size" &&
            command != "internal_toggle_devtools")
            return false;

        auto label = optional_arg<std::string>(call, "label", command);
        if (!label) {
            responder.reject(label.error().message);
            return true;
        }
        Window *window = app.window(label->value_or(call.webview));
        if (!window) {
            responder.reject("webview not found");
            return true;
        }
        responder.answer(run(*window, command, call));
        return true;
    }

private:
    static Result<Json> run(Window &window, std::string_view command, const Invocation &call)
    {
        if (command == "set_webview_zoom") {
            auto factor = required_arg<double>(call, "value", command);
            if (!factor)
                return std::move(factor).error();
            // A request for 0.05 sets 0.2 and one for 25 sets 10; the page is not told that its
            // value was changed.
            window.set_zoom(std::clamp(*factor, min_zoom, max_zoom));
            return Json(nullptr);
        }
        // A fixed answer: the view is reported at its window's origin, and its size below is the
        // window's inner size.
        if (command == "webview_position")
            return Json{{"x", 0}, {"y", 0}};
        if (command == "webview_size") {
            auto size = window.inner_size();
            return Json{{"width", size.width}, {"height", size.height}};
        }
        // Reached only for internal_toggle_devtools, the one accepted command without a branch
        // above.
        window.toggle_devtools();
        return Json(nullptr);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin()
{
    return std::make_unique<WebviewPlugin>();
}

}  // namespace framework::core
