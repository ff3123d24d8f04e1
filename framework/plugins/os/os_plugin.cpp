#include "document_script.hpp"
#include "os_info.hpp"

#include "framework/plugins/simple_plugins.hpp"

namespace framework::os::detail {

namespace {

// The page asks for the system type synchronously, so the answers are in the page before its
// own scripts run; the commands answer the same values for callers that ask the shell.
class OsPlugin final : public Plugin {
public:
    std::string_view name() const override { return "os"; }

    Result<void> initialize(App &, const Json &) override
    {
        m_info = probe();
        return {};
    }

    void on_window_created(App &, Window &window) override
    {
        plugin_support::add_document_script(window, "window.__FRAMEWORK_OS_INFO__ = Object.freeze(" +
                                                        to_json(m_info).dump(-1, ' ', false, Json::error_handler_t::replace) +
                                                        ");");
    }

    bool handle(App &, std::string_view command, Invocation &, Responder &responder) override
    {
        if (command == "os_type")
            responder.resolve(m_info.type);
        else if (command == "platform")
            responder.resolve(m_info.platform);
        else if (command == "arch")
            responder.resolve(m_info.arch);
        else if (command == "version")
            responder.resolve(m_info.version);
        else if (command == "family")
            responder.resolve(m_info.family);
        else if (command == "exe_extension")
            responder.resolve(m_info.exe_extension);
        else if (command == "locale")
            responder.resolve(m_info.locale ? Json(*m_info.locale) : Json(nullptr));
        else if (command == "hostname")
            responder.resolve(m_info.hostname);
        else
            return false;
        return true;
    }

private:
    OsInfo m_info;
};

}  // namespace

}  // namespace framework::os::detail

namespace framework::plugins {

std::unique_ptr<Plugin> os() { return std::make_unique<framework::os::detail::OsPlugin>(); }

}  // namespace framework::plugins
