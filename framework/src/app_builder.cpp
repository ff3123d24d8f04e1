/*
 * Collects plugins and hooks, hands them to the backend in build, and drives the finished
 * application in run. The hook setters overwrite what was set before. build gives back an
 * application only if its plugins initialise; otherwise the application is destroyed and the error
 * returned.
 */
#include "framework/app.hpp"

#include <algorithm>

#include "backend.hpp"
#include "relaunch.hpp"

namespace framework {

struct AppBuilder::Impl {
    detail::BuildParts parts;
};

AppBuilder::AppBuilder() : m_impl(std::make_unique<Impl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder &&) noexcept = default;
AppBuilder &AppBuilder::operator=(AppBuilder &&) noexcept = default;

AppBuilder &AppBuilder::plugin(std::unique_ptr<Plugin> plugin)
{
    if (!plugin)
        return *this;
    auto &plugins = m_impl->parts.plugins;
    // Names stay unique: adding A, B and then another A leaves B, A, so the newcomer is also
    // initialised last.
    std::erase_if(plugins, [&](const auto &existing) { return existing->name() == plugin->name(); });
    plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder &AppBuilder::invoke_handler(InvokeHandler handler)
{
    m_impl->parts.invoke_handler = std::move(handler);
    return *this;
}

AppBuilder &AppBuilder::setup(SetupHook hook)
{
    m_impl->parts.setup = std::move(hook);
    return *this;
}

AppBuilder &AppBuilder::page_save(PageSave save)
{
    m_impl->parts.page_save = std::move(save);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(Context context, int argc, char **argv)
{
    auto app = detail::create_backend_app(std::move(context), std::move(m_impl->parts), argc, argv);
    m_impl->parts = {};
    if (!app)
        return std::move(app).error();
    if (auto initialized = (*app)->initialize_plugins(); !initialized)
        return std::move(initialized).error();
    return std::unique_ptr<App>(std::move(*app));
}

int run(std::unique_ptr<App> app, RunCallback callback)
{
    if (!app)
        return 1;
    // The cast is unchecked and holds for applications made by build, which are AppBase objects.
    auto &base = static_cast<detail::AppBase &>(*app);
    int code = base.run_loop(std::move(callback));
    // Destroyed before the relaunch, so the old application has finished its clean-up by then.
    app.reset();
    detail::relaunch_if_requested();
    return code;
}

}  // namespace framework
