#include "framework/plugins/single_instance.hpp"

#include "instance_channel.hpp"
#include "../deep_link/deep_link_plugin.hpp"

#include "framework/app.hpp"
#include "framework/main_thread.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace framework::single_instance {

namespace {

constexpr auto hand_over_patience = std::chrono::seconds(5);

// One instance per identifier and data folder: the same person with the same data gets one
// window, while separate data folders (as parallel test runs use) never meet.
std::string channel_name(App &app)
{
    std::string identifier = app.context().config.identifier.empty() ? "velmor" : app.context().config.identifier;
    std::string folder = app.paths().data_dir.string();
    gchar *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), static_cast<gssize>(folder.size()));
    std::string name = identifier + "-" + std::string{digest, 12};
    g_free(digest);
    return name;
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondLaunch callback) : m_callback(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(App &app, const Json &) override
    {
        auto folder = detail::channel_folder();
        if (!folder) {
            std::fprintf(stderr, "single instance check skipped: %s\n", folder.error().message.c_str());
            return {};
        }
        auto identifier = channel_name(app);

        auto on_launch = [&app, this](detail::Launch launch) {
            main_thread::post([&app, this, launch = std::move(launch)] { on_second_launch(app, launch); });
        };
        std::error_code error;
        detail::Launch this_launch{deep_link::detail::launch_arguments(), std::filesystem::current_path(error).string()};

        // The lock holder may be starting (not listening yet) or ending (a relaunch starts us
        // while it exits); either way, trying again shortly settles who runs.
        auto deadline = std::chrono::steady_clock::now() + hand_over_patience;
        for (;;) {
            auto claimed = detail::claim(*folder, identifier, on_launch);
            if (!claimed) {
                std::fprintf(stderr, "single instance check skipped: %s\n", claimed.error().message.c_str());
                return {};
            }
            if (claimed->role == detail::Role::Primary) {
                m_listener = claimed->listener;
                return {};
            }
            auto handed = detail::hand_over(*folder, identifier, this_launch);
            if (handed) {
                std::fflush(nullptr);
                std::exit(0);
            }
            // Another instance runs, so this launch must end either way; it failed, and says so.
            bool hopeless = handed.error().code == ErrorCode::InvalidArgument;
            if (hopeless || std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "could not hand this launch over to the running instance: %s\n",
                             handed.error().message.c_str());
                std::fflush(nullptr);
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void on_exit(App &) override
    {
        if (m_listener)
            detail::close(*m_listener);
    }

private:
    void on_second_launch(App &app, const detail::Launch &launch)
    {
        if (auto *links = dynamic_cast<deep_link::detail::DeepLinkPlugin *>(app.plugin("deep-link")))
            links->deliver(app, launch.args);
        if (m_callback)
            m_callback(app, launch.args, launch.cwd);
    }

    SecondLaunch m_callback;
    std::shared_ptr<detail::Listener> m_listener;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin(SecondLaunch callback)
{
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace framework::single_instance
