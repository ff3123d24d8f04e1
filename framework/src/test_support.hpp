#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "framework/app.hpp"
#include "framework/testing/spin.hpp"

namespace framework::testing {

// An App with no windows, enough for code that only passes the app along.
class FakeApp : public App {
public:
    // Both references point at members of this object, so they are valid only while it lives.
    const Context &context() const override { return m_context; }
    const Paths &paths() const override { return m_paths; }
    Window *window(std::string_view) override { return nullptr; }
    std::vector<Window *> windows() override { return {}; }
    Result<Window *> create_window(const WindowConfig &, const WindowBuildOptions &) override
    {
        // Callers get an ordinary error to handle, not a null window.
        return Error{ErrorCode::Unavailable, "no windows in tests"};
    }
    std::optional<Monitor> primary_monitor() const override { return std::nullopt; }
    void emit(std::string_view, const Json &) override {}
    void emit_to(std::string_view, std::string_view, const Json &) override {}
    void exit(int) override {}
    void restart() override {}
    bool relaunch_requested() const override { return false; }
    Plugin *plugin(std::string_view) override { return nullptr; }

protected:
    // The state is not kept, so a lookup through `state_any` gives null even after something was
    // managed.
    void manage_any(std::type_index, std::shared_ptr<void>) override {}
    std::shared_ptr<void> state_any(std::type_index) const override { return nullptr; }

private:
    Context m_context;
    Paths m_paths;
};


}  // namespace framework::testing
