#include "../os/document_script.hpp"

#include "framework/plugins/simple_plugins.hpp"

namespace framework::decorum_scripts {
std::string_view controls();
}

namespace framework::plugins {

namespace {

// Title-bar decoration: the window buttons go into the page's own title bar.
class DecorumPlugin final : public Plugin {
public:
    std::string_view name() const override { return "decorum"; }

    void on_window_created(App &, Window &window) override
    {
        plugin_support::add_document_script(window, std::string{decorum_scripts::controls()});
    }

    bool handle(App &, std::string_view command, Invocation &, Responder &responder) override
    {
        // Snap layouts are a Windows feature; there is nothing to show here.
        if (command != "show_snap_overlay")
            return false;
        responder.resolve(nullptr);
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> decorum() { return std::make_unique<DecorumPlugin>(); }

}  // namespace framework::plugins
