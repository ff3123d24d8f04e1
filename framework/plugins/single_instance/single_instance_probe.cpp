// A small program for the single-instance test: the first launch waits for later ones and
// prints what reaches it; a later launch hands over and ends inside the facility.
#include "framework/plugins/simple_plugins.hpp"
#include "framework/plugins/single_instance.hpp"

#include "../store/test_app.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace {

class ProbeApp : public framework::plugin_testing::TestApp {
public:
    void emit(std::string_view event, const framework::Json &payload) override
    {
        std::printf("event %s %s\n", std::string{event}.c_str(), payload.dump().c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main()
{
    ProbeApp app;
    app.mutable_context().config.identifier = "ai.velmor.probe";
    framework::Json link_settings = {{"desktop", {{"schemes", {"velmor"}}}}};

    auto links = framework::plugins::deep_link();
    auto single = framework::single_instance::make_plugin(
        [](framework::App &, std::vector<std::string> args, std::string cwd) {
            std::printf("launch %s\n", framework::Json{{"args", args}, {"cwd", cwd}}.dump().c_str());
            std::fflush(stdout);
        });
    app.plugins = {single.get(), links.get()};

    if (!single->initialize(app, nullptr) || !links->initialize(app, link_settings))
        return 2;

    framework::Invocation invocation{"plugin:deep-link|get_current", framework::Json::object(), "main", "main", {}};
    framework::Responder responder([](framework::Result<framework::Json> current) {
        std::printf("current %s\n", current ? current->dump().c_str() : "error");
    });
    links->handle(app, "get_current", invocation, responder);
    std::printf("ready\n");
    std::fflush(stdout);

    // An instance on its way out: no longer listening, still holding the lock for a moment,
    // as when it relaunches itself.
    if (const char *linger = std::getenv("VELMOR_PROBE_LINGER_MS")) {
        single->on_exit(app);
        std::printf("closing\n");
        std::fflush(stdout);
        g_usleep(static_cast<gulong>(std::atoi(linger)) * 1000);
        return 0;
    }

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_seconds(30, [](gpointer data) { g_main_loop_quit(static_cast<GMainLoop *>(data)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    single->on_exit(app);
    return 0;
}
