/*
 * Saves window layouts to one JSON file and brings windows back to them, as a plugin with commands
 * and as a free function. A window is restored from the file when it is created, and its later
 * move and resize events keep a record of its normal geometry in memory. A save reads the file
 * anew, merges the app's windows into it and writes the whole back; it runs on a close request, on
 * exit, on command or through the free function. Restoring on command reads the same file.
 */
#include "framework/plugins/window_state.hpp"

#include "window_record.hpp"
#include "../store/file_store.hpp"

#include "framework/app.hpp"

#include <fstream>
#include <iterator>
#include <map>

namespace framework::window_state {

namespace {

constexpr std::string_view save_failed = "Could not save the window layout";

std::filesystem::path state_path(App &app) { return app.paths().config_dir / std::string{detail::file_name}; }

struct LoadedState {
    detail::StateFile windows;
    bool unreadable{false};  // the file exists but is not a JSON object
};

// A missing file gives an empty state that does not count as unreadable, so a first save has
// nothing to set aside.
LoadedState read_state(App &app)
{
    std::ifstream input(state_path(app), std::ios::binary);
    if (!input)
        return {};
    std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    // detail::parse gives an empty map both for broken text and for "{}", so the text is parsed
    // once more to tell the two apart.
    return {detail::parse(text), !Json::parse(text, nullptr, false).is_object()};
}

// Size and position are requested before maximize and full screen, and show comes last so that the
// other changes are already requested when the window appears.
void apply(Window &window, const detail::Restore &plan)
{
    if (plan.size)
        window.set_size(*plan.size);
    if (plan.position)
        window.set_position(*plan.position);
    if (plan.maximize)
        window.maximize();
    if (plan.fullscreen)
        window.set_fullscreen(true);
    if (plan.show)
        window.show();
}

// Restores windows as they are created and keeps each window's last normal geometry, so a
// maximised or full-screen window is saved with the size it returns to.
class WindowStatePlugin final : public Plugin {
public:
    explicit WindowStatePlugin(std::uint32_t flags) : m_flags(flags) {}

    std::string_view name() const override { return "window-state"; }

    void on_window_created(App &app, Window &window) override
    {
        auto state = read_state(app).windows;
        if (auto found = state.find(window.label()); found != state.end()) {
            auto plan = detail::plan_restore(found->second, m_flags, window.available_monitors());
            apply(window, plan);
            // Seeds the normal geometry, so a window restored as maximized and saved before it was
            // ever in its normal state keeps the saved size.
            m_normal[window.label()] = found->second;
        }
        // The handler holds the plugin, app and window by reference, so all three must still exist
        // whenever it is called.
        window.on_event([this, &app, &window](const WindowEvent &event) {
            if (event.kind == WindowEventKind::Moved || event.kind == WindowEventKind::Resized)
                remember_normal(window);
            else if (event.kind == WindowEventKind::CloseRequested)
                (void)save(app, m_flags);
        });
    }

    bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        // A call without flags gets the plugin's own; -1, 1.5 or "3" are not unsigned numbers and
        // are refused.
        auto flags = invocation.args.value("flags", Json(m_flags));
        if ((command == "save_window_state" || command == "restore_state") && !flags.is_number_unsigned()) {
            responder.reject(invalid_args_text("flags", invocation.command, "expected a number"));
            return true;
        }
        if (command == "filename") {
            responder.resolve(std::string{detail::file_name});
        } else if (command == "save_window_state") {
            auto saved = save(app, flags.get<std::uint32_t>());
            saved ? responder.resolve(nullptr) : responder.reject(saved.error().message);
        } else if (command == "restore_state") {
            // Without a label the invocation's own window is meant. A label that is no string or
            // matches no window restores nothing and still resolves.
            auto label = invocation.args.value("label", Json(invocation.window));
            Window *window = label.is_string() ? app.window(label.get<std::string>()) : nullptr;
            if (window)
                restore(app, *window, flags.get<std::uint32_t>());
            responder.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }

    void on_exit(App &app) override { (void)save(app, m_flags); }

    Result<void> save(App &app, std::uint32_t flags)
    {
        auto [state, unreadable] = read_state(app);
        // What could not be read is kept beside the new file, never silently replaced.
        if (unreadable && !store::detail::keep_unreadable_aside(state_path(app)))
            return Error{ErrorCode::Io, std::string{save_failed}};
        for (Window *window : app.windows()) {
            auto now = current(*window);
            auto found = state.find(window->label());
            // A window new to the file is merged with itself, so it gets a full record whatever
            // the flags. Records of windows the app does not have now stay as they were.
            state[window->label()] = detail::merge(found == state.end() ? now : found->second, now, flags);
        }
        auto written = store::detail::write_atomically(state_path(app), detail::serialize(state));
        if (!written)
            return Error{ErrorCode::Io, std::string{save_failed}};
        return {};
    }

private:
    void restore(App &app, Window &window, std::uint32_t flags)
    {
        auto state = read_state(app).windows;
        if (auto found = state.find(window.label()); found != state.end())
            apply(window, detail::plan_restore(found->second, flags, window.available_monitors()));
    }

    static bool in_normal_state(const Window &window)
    {
        return !window.is_maximized() && !window.is_fullscreen() && !window.is_minimized();
    }

    void remember_normal(const Window &window)
    {
        if (!in_normal_state(window))
            return;
        // Only the geometry is refreshed here; current() overwrites the other fields with live
        // values.
        auto &record = m_normal[window.label()];
        auto size = window.outer_size();
        auto position = window.outer_position();
        record.width = size.width;
        record.height = size.height;
        record.x = position.x;
        record.y = position.y;
    }

    detail::WindowRecord current(const Window &window)
    {
        detail::WindowRecord record;
        auto normal = m_normal.find(window.label());
        if (in_normal_state(window) || normal == m_normal.end()) {
            auto size = window.outer_size();
            auto position = window.outer_position();
            record.width = size.width;
            record.height = size.height;
            record.x = position.x;
            record.y = position.y;
        } else {
            record = normal->second;
        }
        record.maximized = window.is_maximized();
        record.fullscreen = window.is_fullscreen();
        record.visible = window.is_visible();
        record.decorated = window.is_decorated();
        return record;
    }

    std::uint32_t m_flags;
    std::map<std::string, detail::WindowRecord> m_normal;
};

}  // namespace

Result<void> save_window_state(App &app, std::uint32_t flags)
{
    if (auto *plugin = dynamic_cast<WindowStatePlugin *>(app.plugin("window-state")))
        return plugin->save(app, flags);
    // Without the plugin a temporary one does the save. It has seen no events, so maximized
    // windows are stored with their present size.
    WindowStatePlugin stateless(flags);
    return stateless.save(app, flags);
}

std::unique_ptr<Plugin> make_plugin(std::uint32_t flags) { return std::make_unique<WindowStatePlugin>(flags); }

}  // namespace framework::window_state
