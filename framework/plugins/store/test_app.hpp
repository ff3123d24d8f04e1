/*
 * Gives plugin tests in-memory doubles for the application, its windows and a command's responder.
 * Lookups read the public vectors that a test fills, and requests are written down instead of
 * carried out. Both ways of emitting end in one recording method that holds a mutex, and the test
 * reads a copy of that record. An answer travels through a shared slot, so a test can hand out the
 * responder first and look at the result later.
 */
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/testing/spin.hpp"

// A stand-in application for the facility tests: folders and windows are set by the test,
// emitted events are recorded.
namespace framework::plugin_testing {

class TestApp : public App {
public:
    Paths folders;
    // These pointers are not owned: TestApp never deletes them, so the test must keep each window
    // and plugin alive for as long as a lookup can return it.
    std::vector<Window *> open_windows;
    std::vector<Plugin *> plugins;

    struct Emitted {
        std::string target;  // empty for emit()
        std::string event;
        Json payload;
    };

    const Context &context() const override { return m_context; }
    Context &mutable_context() { return m_context; }
    const Paths &paths() const override { return folders; }
    Window *window(std::string_view label) override
    {
        // A linear search in which the first match wins, so of two windows with the same label the
        // later one cannot be reached by name.
        for (auto *window : open_windows)
            if (window->label() == label)
                return window;
        return nullptr;
    }
    std::vector<Window *> windows() override { return open_windows; }
    Result<Window *> create_window(const WindowConfig &, const WindowBuildOptions &) override
    {
        // Fails for every configuration, so code under test gets its windows from open_windows or
        // has to handle the failure.
        return Error{ErrorCode::Unavailable, "no window creation in tests"};
    }
    std::optional<Monitor> primary_monitor() const override { return std::nullopt; }
    // The empty target marks a broadcast, so an emit_to() with an empty target would leave the
    // same record.
    void emit(std::string_view event, const Json &payload) override { record({}, event, payload); }
    void emit_to(std::string_view target, std::string_view event, const Json &payload) override
    {
        record(target, event, payload);
    }
    void exit(int code) override { exit_code = code; }
    // Nothing restarts: the flag is set, relaunch_requested() reports it, and no method here
    // clears it again.
    void restart() override { restarted = true; }
    bool relaunch_requested() const override { return restarted; }
    Plugin *plugin(std::string_view name) override
    {
        for (auto *plugin : plugins)
            if (plugin->name() == name)
                return plugin;
        return nullptr;
    }

    std::vector<Emitted> emitted()
    {
        // The copy is made under the lock, so a test can walk the result while another thread goes
        // on emitting.
        std::lock_guard lock(m_mutex);
        return m_emitted;
    }

    // Empty until exit() is called, which lets a test tell exit(0) from no exit at all. A later
    // call overwrites the code.
    std::optional<int> exit_code;
    bool restarted{false};

protected:
    // One value is kept per type; managing a second value of the same type replaces the first.
    void manage_any(std::type_index type, std::shared_ptr<void> value) override { m_state[type] = std::move(value); }
    std::shared_ptr<void> state_any(std::type_index type) const override
    {
        // Uses find() because this method is const and a failed lookup must not add an entry, as
        // operator[] would.
        auto found = m_state.find(type);
        return found == m_state.end() ? nullptr : found->second;
    }

private:
    void record(std::string_view target, std::string_view event, const Json &payload)
    {
        std::lock_guard lock(m_mutex);
        // The views are copied into strings because the caller's text may be gone by the time the
        // test reads the record.
        m_emitted.push_back({std::string{target}, std::string{event}, payload});
    }

    Context m_context;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    // Guards m_emitted, the one member that record() and emitted() share.
    std::mutex m_mutex;
    std::vector<Emitted> m_emitted;
};

// A window without a screen that records the requests it gets.
class RecordingWindow : public Window {
public:
    explicit RecordingWindow(std::string label) : m_label(std::move(label)) {}

    // Holds method names in call order without arguments, so set_fullscreen(true) and
    // set_fullscreen(false) leave the same entry.
    std::vector<std::string> requests;

    const std::string &label() const override { return m_label; }
    void set_focus() override { requests.push_back("set_focus"); }
    void unminimize() override { requests.push_back("unminimize"); }
    void minimize() override { requests.push_back("minimize"); }
    void show() override { requests.push_back("show"); }
    void hide() override { requests.push_back("hide"); }
    void close() override { requests.push_back("close"); }
    void maximize() override { requests.push_back("maximize"); }
    void unmaximize() override { requests.push_back("unmaximize"); }
    void toggle_maximize() override { requests.push_back("toggle_maximize"); }
    void set_fullscreen(bool) override { requests.push_back("set_fullscreen"); }
    void set_title(std::string_view) override { requests.push_back("set_title"); }
    void set_size(LogicalSize) override { requests.push_back("set_size"); }
    void set_position(LogicalPosition) override { requests.push_back("set_position"); }
    void start_dragging() override { requests.push_back("start_dragging"); }
    // The geometry and state answers are fixed and do not follow the requests: after maximize(),
    // is_maximized() is still false.
    LogicalSize inner_size() const override { return {800, 600}; }
    LogicalSize outer_size() const override { return {800, 600}; }
    LogicalPosition outer_position() const override { return {0, 0}; }
    double scale_factor() const override { return 1.0; }
    bool is_maximized() const override { return false; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    bool is_visible() const override { return true; }
    bool is_focused() const override { return false; }
    std::optional<Monitor> current_monitor() const override { return std::nullopt; }
    void evaluate_script(std::string) override {}
    void set_zoom(double) override {}
    void reload() override {}
    void history_back() override {}
    void history_forward() override {}
    std::string url() const override { return {}; }
    // The handler is dropped, so no window event ever reaches it. The returned function does
    // nothing but can be called.
    std::function<void()> on_event(std::function<void(const WindowEvent &)>) override { return [] {}; }
    void *native_window() const override { return nullptr; }
    void *native_webview() const override { return nullptr; }

private:
    std::string m_label;
};

using framework::testing::spin_until;

// A responder that keeps what it was answered with.
struct Answer {
    // The pointer lets copies of an Answer share one slot; the optional inside stays empty until
    // an answer arrives, whether success or error.
    std::shared_ptr<std::optional<Result<Json>>> value = std::make_shared<std::optional<Result<Json>>>();
    Responder responder()
    {
        // The lambda holds its own reference to the slot rather than to this object, so an answer
        // may arrive after the Answer is gone.
        auto slot = value;
        return Responder([slot](Result<Json> result) { *slot = std::move(result); });
    }
    bool ready() const { return value->has_value(); }
};

}  // namespace framework::plugin_testing
