/*
 * Carries the application from construction to exit, apart from the windows and the event loop,
 * which a backend subclass supplies through virtual calls. Construction builds the core plugins,
 * initialize_plugins sets the plugins up, and run_loop runs the set-up hook once the loop is up
 * and winds down after it ends. Page calls go from handle_call to the dispatcher, while events and
 * exit requests are first posted to the main thread. A requested exit goes through hold_for_pages,
 * so that pages can save before the loop is told to quit.
 */
#include "app_base.hpp"

#include <exception>
#include <iostream>

#include "core/core_plugins.hpp"
#include "framework/main_thread.hpp"
#include "paths.hpp"
#include "relaunch.hpp"

namespace framework::detail {

// m_paths reads the member m_context, since the parameter has been moved from, so m_context must
// stay declared before it.
AppBase::AppBase(Context context, BuildParts parts)
    : m_context(std::move(context)),
      m_paths(make_paths(m_context.config.identifier)),
      m_plugins(std::move(parts.plugins)),
      m_invoke_handler(std::move(parts.invoke_handler)),
      m_setup(std::move(parts.setup)),
      m_page_save(std::move(parts.page_save))
{
    // The factories receive *this while the backend's part of the object does not exist yet, so
    // they must not count on its overrides.
    for (auto &plugin : core::make_core_plugins(*this))
        add_core_plugin(std::move(plugin));
}

AppBase::~AppBase() = default;

void AppBase::add_core_plugin(std::unique_ptr<Plugin> plugin)
{
    m_core_plugins.push_back(std::move(plugin));
}

// Core plugins are searched first, so a registered plugin that shares a core name is not found
// here, though it is still initialised and notified.
Plugin *AppBase::plugin(std::string_view name)
{
    for (auto &plugin : m_core_plugins) {
        if (plugin->name() == name)
            return plugin.get();
    }
    for (auto &plugin : m_plugins) {
        if (plugin->name() == name)
            return plugin.get();
    }
    return nullptr;
}

Result<void> AppBase::initialize_plugins()
{
    auto initialize = [this](Plugin &plugin) -> Result<void> {
        auto settings = m_context.config.plugins.find(std::string{plugin.name()});
        // A plugin without a configuration entry gets a null Json. The conditional makes a
        // temporary, which the reference keeps alive until the lambda returns.
        const Json &value = settings == m_context.config.plugins.end() ? Json{} : settings->second;
        try {
            return plugin.initialize(*this, value);
        } catch (const std::exception &error) {
            return Error{ErrorCode::Internal, std::string{plugin.name()} + ": " + error.what()};
        }
    };
    for (auto &plugin : m_core_plugins) {
        if (auto result = initialize(*plugin); !result)
            return result;
    }
    for (auto &plugin : m_plugins) {
        if (auto result = initialize(*plugin); !result)
            return result;
    }
    return {};
}

void AppBase::notify_window_created(Window &window)
{
    for (auto &plugin : m_core_plugins)
        plugin->on_window_created(*this, window);
    for (auto &plugin : m_plugins)
        plugin->on_window_created(*this, window);
}

void AppBase::notify_exit()
{
    if (m_exit_notified)
        return;
    // Set before the plugins are told, so an on_exit that leads back here does not notify them
    // twice.
    m_exit_notified = true;
    for (auto &plugin : m_plugins)
        plugin->on_exit(*this);
    for (auto &plugin : m_core_plugins)
        plugin->on_exit(*this);
}

void AppBase::handle_call(const bridge::CallSource &source, std::string command, Json args, Responder responder)
{
    bridge::Dispatcher dispatcher{*this, m_context.grants, [this](std::string_view name) { return plugin(name); },
                                  m_invoke_handler};
    bridge::dispatch(dispatcher, source, std::move(command), std::move(args), std::move(responder));
}

void AppBase::emit(std::string_view event, const Json &payload)
{
    // The caller's view and reference may be gone when the task runs, hence the copies. Listeners
    // are looked up at delivery, so one that registers in between still gets the event.
    main_thread::post([this, event = std::string{event}, payload] {
        deliver_event(m_events.listeners_of(event), event, payload);
    });
}

void AppBase::emit_to(std::string_view target, std::string_view event, const Json &payload)
{
    main_thread::post([this, target = std::string{target}, event = std::string{event}, payload] {
        if (m_events.listens(target, event))
            deliver_event({target}, event, payload);
    });
}

void AppBase::deliver_event(const std::vector<std::string> &targets, std::string_view event, const Json &payload)
{
    if (targets.empty())
        return;
    // One id serves all targets of an emission; an event without targets uses none up.
    auto script = event_dispatch_script(event, m_next_event_id++, payload);
    for (const auto &label : targets) {
        if (Window *target = window(label))
            target->evaluate_script(script);
    }
}

void AppBase::exit(int code)
{
    m_exit_code = code;
    main_thread::post([this] { begin_exit(); });
}

void AppBase::begin_exit()
{
    // The hold is kept once made, so a second request cuts the wait short instead of asking the
    // pages again.
    if (m_exit_hold) {
        m_exit_hold->go_on_now();
        return;
    }
    m_exit_hold = hold_for_pages(windows(), [this] { quit_event_loop(); });
}

std::shared_ptr<PageHold> AppBase::hold_for_pages(const std::vector<Window *> &pages, std::function<void()> go_on)
{
    std::vector<PageHold::Ask> asks;
    if (m_page_save) {
        for (Window *page : pages)
            asks.push_back([page, script = m_page_save->script](PageHold::Answered answered) {
                page->run_async_script(script, std::move(answered));
            });
    }
    PageHold::Bounds bounds{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    if (m_page_save)
        bounds = {m_page_save->bound, m_page_save->longest};
    auto hold = PageHold::start(std::move(asks), bounds, std::move(go_on), main_thread::post_after);
    // Dropping ended holds here keeps the list from growing with every hold made.
    std::erase_if(m_saving_pages, [](const auto &entry) { return entry.second.expired(); });
    if (hold->waiting()) {
        for (Window *page : pages)
            m_saving_pages.emplace_back(page->label(), hold);
    }
    return hold;
}

void AppBase::page_still_saving(std::string_view label)
{
    // A hold that went on, or whose owner let go of it, is left out.
    auto saving = m_saving_pages;
    // Looping over a copy stays valid if telling a hold changes m_saving_pages. A label may occur
    // twice, and then both holds are told.
    for (auto &[page, weak] : saving) {
        if (page != label)
            continue;
        if (auto hold = weak.lock())
            hold->still_saving();
    }
}

void AppBase::restart()
{
    m_relaunch = true;
    request_relaunch();
    // Takes the ordinary exit path; the relaunch itself waits until run() has destroyed the
    // application.
    exit(0);
}

std::uint64_t AppBase::add_resource(std::shared_ptr<void> resource)
{
    // Ids count up from 1 and are not reused, so the id of a closed resource does not come to mean
    // another object.
    auto id = m_next_resource_id++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<void> AppBase::resource(std::uint64_t id) const
{
    auto found = m_resources.find(id);
    return found == m_resources.end() ? nullptr : found->second;
}

bool AppBase::close_resource(std::uint64_t id)
{
    return m_resources.erase(id) > 0;
}

void AppBase::manage_any(std::type_index type, std::shared_ptr<void> value)
{
    // One value is kept per type; a later one replaces it.
    m_state[type] = std::move(value);
}

std::shared_ptr<void> AppBase::state_any(std::type_index type) const
{
    auto found = m_state.find(type);
    return found == m_state.end() ? nullptr : found->second;
}

int AppBase::run_loop(RunCallback callback)
{
    auto deliver = [this, &callback](RunEvent event) {
        if (!callback)
            return;
        try {
            callback(*this, event);
        } catch (const std::exception &error) {
            std::cerr << "⚠️ the run-event callback failed: " << error.what() << '\n';
        }
    };

    run_event_loop([this, deliver] {
        try {
            if (m_setup)
                m_setup(*this);
        } catch (const std::exception &error) {
            std::cerr << "Velmor: the set-up hook failed: " << error.what() << '\n';
            // A failed set-up quits directly, without asking pages to save, and Ready is not sent.
            // The closing steps after the loop still run.
            m_exit_code = 1;
            quit_event_loop();
            return;
        }
        deliver(RunEvent::Ready);
    });

    // The loop has already ended here. Plugins are told of the exit between the two events, before
    // the backend is asked to close its windows.
    deliver(RunEvent::ExitRequested);
    notify_exit();
    deliver(RunEvent::Exit);
    close_all_windows();
    return m_exit_code;
}

}  // namespace framework::detail
