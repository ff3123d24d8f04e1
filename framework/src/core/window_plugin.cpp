/*
 * Maps window command names to small functions that act on a window or read its state as JSON.
 * WindowPlugin::handle() looks the command up in the table, resolves the target window, then calls
 * the entry with the app, the window and the call's arguments. Commands without arguments are
 * built with act() or query(), while the others read and check their own arguments. An entry
 * reports failure through its Result, and handle() passes that on to the responder.
 */
#include <functional>
#include <map>

#include "core/args.hpp"
#include "core/core_plugins.hpp"
#include "framework/app.hpp"

namespace framework::core {
namespace {

Json to_json(LogicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
Json to_json(LogicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

// No monitor becomes JSON null, so the page can tell "none" from a monitor with empty fields.
// Callers that hold a plain Monitor wrap it in an optional to get here.
Json to_json(const std::optional<Monitor> &monitor)
{
    if (!monitor)
        return nullptr;
    return {{"name", monitor->name},
            {"position", to_json(monitor->position)},
            {"size", to_json(monitor->size)},
            {"scaleFactor", monitor->scale_factor}};
}

using Command = std::function<Result<Json>(App &, Window &, const Invocation &, std::string_view)>;

// The shared reply of commands that have nothing to report: success with a null value.
Result<Json> done() { return Json(nullptr); }

// Turns an action on a window into a table entry. The action is copied into the returned function,
// which outlives this call, and whatever the action returns is dropped.
template <typename Action>
Command act(Action action)
{
    return [action](App &, Window &window, const Invocation &, std::string_view) -> Result<Json> {
        action(window);
        return done();
    };
}

// The reading counterpart of act(): the reply is what the function returns, converted to Json. A
// value type that Json cannot convert, such as LogicalSize, has to go through to_json() first.
template <typename Query>
Command query(Query read)
{
    return [read](App &, Window &window, const Invocation &, std::string_view) -> Result<Json> {
        return Json(read(window));
    };
}

// Both numbers are read before the window is touched, so a call with a width but no height fails
// and leaves the size as it was.
Result<Json> set_size(App &, Window &window, const Invocation &call, std::string_view command)
{
    auto width = required_arg<double>(call, "width", command);
    if (!width)
        return std::move(width).error();
    auto height = required_arg<double>(call, "height", command);
    if (!height)
        return std::move(height).error();
    window.set_size({*width, *height});
    return done();
}

Result<Json> set_theme(App &, Window &window, const Invocation &call, std::string_view command)
{
    auto theme = optional_arg<std::string>(call, "theme", command);
    if (!theme)
        return std::move(theme).error();
    // A theme left out is no error; it is passed on as an empty optional.
    window.set_theme(*theme);
    return done();
}

// The target window serves only as the way to the monitor list; its own position plays no part.
Result<Json> monitor_from_point(App &, Window &window, const Invocation &call, std::string_view command)
{
    auto x = required_arg<double>(call, "x", command);
    if (!x)
        return std::move(x).error();
    auto y = required_arg<double>(call, "y", command);
    if (!y)
        return std::move(y).error();
    for (const auto &monitor : window.available_monitors()) {
        // Left and top edges belong to a monitor, right and bottom edges do not. With one monitor
        // at x 0, 1920 wide, and the next starting at 1920, the point x = 1920 falls on the second
        // alone. Where monitors overlap, the first in the list wins.
        if (*x >= monitor.position.x && *x < monitor.position.x + monitor.size.width && *y >= monitor.position.y &&
            *y < monitor.position.y + monitor.size.height)
            return to_json(std::optional<Monitor>(monitor));
    }
    // A point outside every monitor is a normal answer, not an error.
    return Json(nullptr);
}

// Built on the first call and constant afterwards, so the iterators handle() gets from it stay
// valid. The keys are views of string literals; a key made from a temporary string would dangle.
const std::map<std::string_view, Command> &commands()
{
    static const std::map<std::string_view, Command> table = {
        {"available_monitors", [](App &, Window &window, const Invocation &, std::string_view) -> Result<Json> {
             Json list = Json::array();
             for (const auto &monitor : window.available_monitors())
                 list.push_back(to_json(std::optional<Monitor>(monitor)));
             return list;
         }},
        {"center", act([](Window &w) { w.center(); })},
        {"close", act([](Window &w) { w.close(); })},
        {"current_monitor", query([](Window &w) { return to_json(w.current_monitor()); })},
        {"cursor_position", query([](Window &w) {
             // The position may be unknown, in which case the page gets null.
             auto position = w.cursor_position();
             return position ? to_json(*position) : Json(nullptr);
         })},
        {"get_all_windows", [](App &app, Window &, const Invocation &, std::string_view) -> Result<Json> {
             // Lists the whole app's windows and ignores the target, yet handle() still needs a
             // target that exists before it gets here.
             Json labels = Json::array();
             for (Window *window : app.windows())
                 labels.push_back(window->label());
             return labels;
         }},
        {"inner_position", query([](Window &w) { return to_json(w.inner_position()); })},
        {"inner_size", query([](Window &w) { return to_json(w.inner_size()); })},
        {"internal_toggle_maximize", act([](Window &w) {
             // Unlike toggle_maximize, this does nothing on a window that cannot be maximized or
             // resized, and the page still gets a successful null reply.
             if (w.is_maximizable() && w.is_resizable())
                 w.toggle_maximize();
         })},
        {"is_always_on_top", query([](Window &w) { return w.is_always_on_top(); })},
        {"is_closable", query([](Window &w) { return w.is_closable(); })},
        {"is_decorated", query([](Window &w) { return w.is_decorated(); })},
        {"is_enabled", query([](Window &w) { return w.is_enabled(); })},
        {"is_focused", query([](Window &w) { return w.is_focused(); })},
        {"is_fullscreen", query([](Window &w) { return w.is_fullscreen(); })},
        {"is_maximizable", query([](Window &w) { return w.is_maximizable(); })},
        {"is_maximized", query([](Window &w) { return w.is_maximized(); })},
        {"is_minimizable", query([](Window &w) { return w.is_minimizable(); })},
        {"is_minimized", query([](Window &w) { return w.is_minimized(); })},
        {"is_resizable", query([](Window &w) { return w.is_resizable(); })},
        {"is_visible", query([](Window &w) { return w.is_visible(); })},
        {"maximize", act([](Window &w) { w.maximize(); })},
        {"minimize", act([](Window &w) { w.minimize(); })},
        {"monitor_from_point", monitor_from_point},
        {"outer_position", query([](Window &w) { return to_json(w.outer_position()); })},
        {"outer_size", query([](Window &w) { return to_json(w.outer_size()); })},
        {"primary_monitor", [](App &app, Window &, const Invocation &, std::string_view) -> Result<Json> {
             // Asked of the app, not of the target window.
             return to_json(app.primary_monitor());
         }},
        {"scale_factor", query([](Window &w) { return w.scale_factor(); })},
        {"set_focus", act([](Window &w) { w.set_focus(); })},
        {"set_size", set_size},
        {"set_theme", set_theme},
        {"show", act([](Window &w) { w.show(); })},
        {"start_dragging", act([](Window &w) { w.start_dragging(); })},
        {"theme", query([](Window &w) {
             auto theme = w.theme();
             return theme ? Json(*theme) : Json(nullptr);
         })},
        {"title", query([](Window &w) { return w.title(); })},
        {"toggle_maximize", act([](Window &w) { w.toggle_maximize(); })},
        {"unminimize", act([](Window &w) { w.unminimize(); })},
        {"hide", act([](Window &w) { w.hide(); })},
        {"unmaximize", act([](Window &w) { w.unmaximize(); })},
        {"set_title", [](App &, Window &window, const Invocation &call, std::string_view command) -> Result<Json> {
             auto title = required_arg<std::string>(call, "value", command);
             if (!title)
                 return std::move(title).error();
             window.set_title(*title);
             return done();
         }},
    };
    return table;
}

// plugin:window|<command> {label?, ...}: the window named by `label`, else the calling one.
// Which of these the page may call is the grant set's decision.
class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    bool handle(App &app, std::string_view command, Invocation &call, Responder &responder) override
    {
        // The lookup comes before the label is read, so an unknown command returns false instead
        // of being rejected for a bad argument.
        auto found = commands().find(command);
        if (found == commands().end())
            return false;
        auto label = optional_arg<std::string>(call, "label", command);
        if (!label) {
            responder.reject(label.error().message);
            return true;
        }
        // An explicit label wins; without one the command acts on the window the call came from.
        Window *window = app.window(label->value_or(call.window));
        if (!window) {
            responder.reject("window not found");
            return true;
        }
        responder.answer(found->second(app, *window, call, command));
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin()
{
    return std::make_unique<WindowPlugin>();
}

}  // namespace framework::core
