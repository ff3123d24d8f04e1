#pragma once

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/plugin.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace framework {

enum class RunEvent { Ready, ExitRequested, Exit };

// Folders the application uses; all absolute.
struct Paths {
    std::filesystem::path data_dir;       // $XDG_DATA_HOME/<identifier>
    std::filesystem::path config_dir;     // $XDG_CONFIG_HOME/<identifier>
    std::filesystem::path cache_dir;      // $XDG_CACHE_HOME/<identifier>
    std::filesystem::path resource_dir;   // shipped resources (demo workspace, skills archive)
    std::filesystem::path executable_dir; // the executable and its sidecar programs
    std::filesystem::path home_dir;
};

// The running application. Main thread only, unless a member says otherwise.
class App {
public:
    virtual ~App() = default;

    virtual const Context &context() const = 0;
    virtual const Paths &paths() const = 0;

    virtual Window *window(std::string_view label) = 0;
    virtual std::vector<Window *> windows() = 0;
    virtual Result<Window *> create_window(const WindowConfig &record, const WindowBuildOptions &options) = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;

    // Sends an event to every page that listens for `event`. Any thread.
    virtual void emit(std::string_view event, const Json &payload) = 0;
    // Sends an event to the page of the window labelled `target` when it listens. Any thread.
    virtual void emit_to(std::string_view target, std::string_view event, const Json &payload) = 0;

    // Ends the event loop; the run callback then sees RunEvent::Exit. Any thread.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the application again afterwards. Any thread.
    virtual void restart() = 0;
    virtual bool relaunch_requested() const = 0;

    virtual Plugin *plugin(std::string_view name) = 0;

    // Shared state by type, like a small service locator. Set on the main thread before use.
    template <typename T>
    void manage(std::shared_ptr<T> value) { manage_any(std::type_index(typeid(T)), std::move(value)); }
    template <typename T>
    std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T)))); }

protected:
    virtual void manage_any(std::type_index type, std::shared_ptr<void> value) = 0;
    virtual std::shared_ptr<void> state_any(std::type_index type) const = 0;
};

// What each window's page is asked before its window closes or the application exits, so that it
// saves what it holds: the page gets no unload event then. `script` runs in the page as the body of
// an async function, and the close or the exit waits until it has ended, at most `bound`. A page that
// tells the shell it is still saving (`window.__FRAMEWORK__.core.stillSaving()`) starts the bound
// anew, up to `longest` in all: a slow but working page is waited for, a hung one is not. Asked again
// while it waits, the close or the exit goes on at once.
struct PageSave {
    std::string script;
    std::chrono::milliseconds bound{1000};
    std::chrono::milliseconds longest{1000};
};

using SetupHook = std::function<void(App &)>;
using RunCallback = std::function<void(App &, RunEvent)>;

// Collects the plugin chain, the invoke handler and the set-up hook, then builds the app.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder &&) noexcept;
    AppBuilder &operator=(AppBuilder &&) noexcept;

    // Registering a name again removes the earlier plugin of that name.
    AppBuilder &plugin(std::unique_ptr<Plugin> plugin);
    AppBuilder &invoke_handler(InvokeHandler handler);
    AppBuilder &setup(SetupHook hook);
    AppBuilder &page_save(PageSave save);

    // Initialises GTK, the web context and the plugins in order. `argc/argv` go to GTK.
    Result<std::unique_ptr<App>> build(Context context, int argc = 0, char **argv = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs the event loop on the calling (main) thread until exit; returns the exit code.
int run(std::unique_ptr<App> app, RunCallback callback);

// Relaunches the current executable with its original arguments (used after the loop ends).
void relaunch_now();

}  // namespace framework
