/*
 * Converts window records to and from JSON text, lays fresh values over saved ones, and works out
 * which requests would restore a window. None of it touches a window or a file: callers pass in
 * text, records, flags and monitors and get plain values back. The flags choose, part by part,
 * what merging overwrites and what a restore plan may contain.
 */
#include "window_record.hpp"

#include "framework/plugins/window_state.hpp"

#include <algorithm>

namespace framework::window_state::detail {

namespace {

bool on_a_monitor(const WindowRecord &record, const std::vector<Monitor> &monitors)
{
    if (monitors.empty())
        return true;
    // Enough of the window's top edge must be on a screen that the person can grab it.
    constexpr double grip = 40;
    for (const auto &monitor : monitors) {
        // The overlap of window and monitor along x. An 800 wide window at x -300 on a monitor
        // from 0 to 1920 gives 0 to 500, which is enough; at x -900 it gives 0 to -100, a negative
        // width that fails the test.
        double left = std::max(record.x, monitor.position.x);
        double right = std::min(record.x + record.width, monitor.position.x + monitor.size.width);
        // On a monitor from 0 to 1080 this accepts y from -40 up to, but not including, 1040.
        bool top_visible = record.y >= monitor.position.y - grip && record.y < monitor.position.y + monitor.size.height - grip;
        if (right - left >= grip && top_visible)
            return true;
    }
    return false;
}

}  // namespace

StateFile parse(const std::string &text)
{
    StateFile state;
    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // so ends as an empty state.
    Json document = Json::parse(text, nullptr, false);
    if (!document.is_object())
        return state;
    for (const auto &[label, value] : document.items()) {
        if (!value.is_object())
            continue;
        try {
            WindowRecord record;
            // at() throws on a missing key and get() on a wrong type, so these four are required;
            // value() below fills in a missing key but still throws on a wrong type.
            record.width = value.at("width").get<double>();
            record.height = value.at("height").get<double>();
            record.x = value.at("x").get<double>();
            record.y = value.at("y").get<double>();
            record.maximized = value.value("maximized", false);
            record.visible = value.value("visible", true);
            record.decorated = value.value("decorated", true);
            record.fullscreen = value.value("fullscreen", false);
            if (record.width > 0 && record.height > 0)
                state[label] = record;
        } catch (const Json::exception &) {
            continue;  // a record we cannot use is left out, not fatal
        }
    }
    return state;
}

std::string serialize(const StateFile &state)
{
    Json document = Json::object();
    for (const auto &[label, record] : state)
        document[label] = Json{{"width", record.width},       {"height", record.height},
                               {"x", record.x},               {"y", record.y},
                               {"maximized", record.maximized}, {"visible", record.visible},
                               {"decorated", record.decorated}, {"fullscreen", record.fullscreen}};
    return document.dump(2);
}

WindowRecord merge(const WindowRecord &saved, const WindowRecord &now, std::uint32_t flags)
{
    WindowRecord result = saved;
    if (flags & Size) {
        result.width = now.width;
        result.height = now.height;
    }
    if (flags & Position) {
        result.x = now.x;
        result.y = now.y;
    }
    if (flags & Maximized)
        result.maximized = now.maximized;
    if (flags & Visible)
        result.visible = now.visible;
    if (flags & Decorations)
        result.decorated = now.decorated;
    if (flags & Fullscreen)
        result.fullscreen = now.fullscreen;
    return result;
}

Restore plan_restore(const WindowRecord &record, std::uint32_t flags, const std::vector<Monitor> &monitors)
{
    Restore plan;
    if ((flags & Size) && record.width > 0 && record.height > 0)
        plan.size = LogicalSize{record.width, record.height};
    if ((flags & Position) && on_a_monitor(record, monitors))
        plan.position = LogicalPosition{record.x, record.y};
    // A saved false adds no request, so a plan can maximize a window but never undo it.
    plan.maximize = (flags & Maximized) && record.maximized;
    plan.fullscreen = (flags & Fullscreen) && record.fullscreen;
    plan.show = (flags & Visible) && record.visible;
    return plan;
}

}  // namespace framework::window_state::detail
