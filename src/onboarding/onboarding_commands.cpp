/*
 * Connects three shell commands to the demo and skill functions. Each command reads HOME first and
 * returns that error before touching any file; then it calls its function and turns the result
 * into JSON: a path as text, null for an absent demo, or a count of skills. Errors pass through
 * unchanged.
 */
#include "onboarding/onboarding_commands.hpp"

#include <cstdlib>
#include <iostream>

#include "files/utf8.hpp"
#include "framework/app.hpp"
#include "onboarding/demo_workspace.hpp"
#include "onboarding/messages.hpp"
#include "onboarding/skill_preinstall.hpp"

namespace velmor::onboarding {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

// Without an app the path is empty, which preinstall_skills answers with an error of its own.
std::filesystem::path resource_dir_of(const framework::App *app)
{
    return app ? app->paths().resource_dir : std::filesystem::path{};
}

// File names are raw bytes while JSON text must be UTF-8, so invalid bytes are replaced.
Json path_text(const std::filesystem::path &path) { return Json(files::lossy_utf8(path.string())); }

}  // namespace

framework::Result<std::filesystem::path> home_from_environment()
{
    const char *home = std::getenv("HOME");
    if (!home)
        return Error{ErrorCode::NotFound, std::string{messages::home_missing} + "environment variable not found"};
    // The rejected value goes through lossy_utf8 so that the message itself is valid text.
    if (!files::is_valid_utf8(home))
        return Error{ErrorCode::InvalidArgument, std::string{messages::home_missing} +
                                                     "environment variable was not valid unicode: " +
                                                     files::lossy_utf8(home)};
    return std::filesystem::path{home};
}

void install_onboarding_commands(commands::CommandTable &table)
{
    table.set_sync("copy_demo_workspace", [](framework::App *app, const commands::Arguments &) -> framework::Result<Json> {
        auto home = home_from_environment();
        if (!home)
            return home.error();
        auto demo = copy_demo_workspace(*home, resource_dir_of(app));
        if (!demo)
            return demo.error();
        return path_text(*demo);
    });
    table.set_sync("check_demo_exists", [](framework::App *, const commands::Arguments &) -> framework::Result<Json> {
        auto home = home_from_environment();
        if (!home)
            return home.error();
        auto demo = check_demo_exists(*home);
        return demo ? path_text(*demo) : Json(nullptr);
    });
    table.set_sync("preinstall_skills", [](framework::App *app, const commands::Arguments &) -> framework::Result<Json> {
        auto home = home_from_environment();
        if (!home)
            return home.error();
        auto count = preinstall_skills(*home, resource_dir_of(app), std::cout);
        // Flushed before the result is looked at, so the progress lines also appear when the
        // installation failed.
        std::cout.flush();
        if (!count)
            return count.error();
        return Json(*count);
    });
}

}  // namespace velmor::onboarding
