#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "events.hpp"
#include "framework/app.hpp"
#include "page_hold.hpp"

namespace framework::detail {

// What the builder hands to the backend.
struct BuildParts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup;
    std::optional<PageSave> page_save;
};

// The backend-neutral half of the running application: plugin chain, page calls, events,
// shared state and resources. The backend adds windows and the event loop.
class AppBase : public App {
public:
    AppBase(Context context, BuildParts parts);
    ~AppBase() override;

    const Context &context() const override { return m_context; }
    const Paths &paths() const override { return m_paths; }
    Plugin *plugin(std::string_view name) override;

    void emit(std::string_view event, const Json &payload) override;
    void emit_to(std::string_view target, std::string_view event, const Json &payload) override;

    void exit(int code) override;
    void restart() override;
    bool relaunch_requested() const override { return m_relaunch; }

    // What pages are asked before their window closes or the application exits; nothing: not asked.
    const std::optional<PageSave> &page_save() const { return m_page_save; }
    // Asks `pages` to save what they hold, then runs `go_on`, bounded as the application's page save
    // asks; with no page save, or no page, `go_on` runs at once. Main thread.
    std::shared_ptr<PageHold> hold_for_pages(const std::vector<Window *> &pages, std::function<void()> go_on);
    // The page of window `label` tells that it is still saving: the holds that wait for it wait on.
    void page_still_saving(std::string_view label);

    // Initialises the core plugins, then the registered ones in registration order.
    Result<void> initialize_plugins();
    void notify_window_created(Window &window);
    void notify_exit();

    // One page call, from the backend's bridge. Main thread.
    void handle_call(const bridge::CallSource &source, std::string command, Json args, Responder responder);

    EventRegistry &events() { return m_events; }

    // Objects the page refers to by id (menus). Main thread.
    std::uint64_t add_resource(std::shared_ptr<void> resource);
    std::shared_ptr<void> resource(std::uint64_t id) const;
    bool close_resource(std::uint64_t id);

    // Runs the loop: the set-up hook and RunEvent::Ready when it is ready, RunEvent::Exit at its end.
    int run_loop(RunCallback callback);

protected:
    void add_core_plugin(std::unique_ptr<Plugin> plugin);
    void manage_any(std::type_index type, std::shared_ptr<void> value) override;
    std::shared_ptr<void> state_any(std::type_index type) const override;

    // Backend: start and stop the event loop; run `ready` once the loop is running.
    virtual void run_event_loop(std::function<void()> ready) = 0;
    virtual void quit_event_loop() = 0;
    virtual void close_all_windows() = 0;

private:
    // The exit asked for: once the pages have saved, the loop ends; asked again meanwhile, at once.
    void begin_exit();
    void deliver_event(const std::vector<std::string> &targets, std::string_view event, const Json &payload);

    Context m_context;
    Paths m_paths;
    std::vector<std::unique_ptr<Plugin>> m_core_plugins;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    InvokeHandler m_invoke_handler;
    SetupHook m_setup;
    std::optional<PageSave> m_page_save;
    std::shared_ptr<PageHold> m_exit_hold;
    // Each held page's window label with its hold.
    std::vector<std::pair<std::string, std::weak_ptr<PageHold>>> m_saving_pages;
    EventRegistry m_events;
    std::uint64_t m_next_event_id{1};
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::map<std::uint64_t, std::shared_ptr<void>> m_resources;
    std::uint64_t m_next_resource_id{1};
    std::atomic<bool> m_relaunch{false};
    std::atomic<int> m_exit_code{0};
    bool m_exit_notified{false};
};

}  // namespace framework::detail
