#pragma once

#include <string_view>

#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace framework {

class App;
class Window;

// A facility registered with the application builder under a unique name ("store", "dialog").
// All hooks run on the main thread.
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;

    // Called while the application is built, in registration order, with the plugin's entry of
    // the configuration's plugin settings (null when it has none). A failure stops the build.
    virtual Result<void> initialize(App &app, const Json &settings)
    {
        (void)app;
        (void)settings;
        return {};
    }

    // Handles "plugin:<name>|<command>" after the grant check; `command` is the part after "|".
    // Returns false for a command it does not know (the call is then rejected as not found).
    virtual bool handle(App &app, std::string_view command, Invocation &invocation, Responder &responder)
    {
        (void)app;
        (void)command;
        (void)invocation;
        (void)responder;
        return false;
    }

    virtual void on_window_created(App &app, Window &window)
    {
        (void)app;
        (void)window;
    }

    // Called once, on the main thread, when the event loop is about to end.
    virtual void on_exit(App &app) { (void)app; }
};

}  // namespace framework
