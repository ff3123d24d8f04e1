#include "relaunch.hpp"

#include "framework/app.hpp"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace framework {
namespace {

std::atomic<bool> relaunch_pending{false};

std::vector<std::string> own_arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : text) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        args.push_back(current);
    return args;
}

// An update may have replaced the executable while it runs; the link then ends in " (deleted)".
std::string own_executable()
{
    std::string path(4096, '\0');
    auto length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    path.resize(static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

void start_again()
{
    auto args = own_arguments();
    auto exe = own_executable();
    if (exe.empty() || args.empty()) {
        std::cerr << "⚠️ relaunch failed: the executable's path is unknown\n";
        return;
    }
    // GLib's spawner rather than GSubprocess: the file run is the executable on disk, while argv[0]
    // stays what it was, since GTK names the application (and its window class) after it.
    std::vector<gchar *> argv{exe.data()};
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib leaves no child of ours behind: the new copy is
    // handed to the system's reaper at once. Descriptors other than the standard three are closed.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_CHILD_INHERITS_STDIN);
    GError *error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::cerr << "⚠️ relaunch failed: could not start a process (" << error->message << ")\n";
        g_error_free(error);
    }
}

}  // namespace

// Whoever relaunches first wins: the run callback may relaunch itself before run() would.
void relaunch_now()
{
    relaunch_pending = false;
    start_again();
}

namespace detail {

void request_relaunch()
{
    if (relaunch_pending.exchange(true))
        return;
    std::atexit(relaunch_if_requested);
}

void relaunch_if_requested()
{
    if (relaunch_pending.exchange(false))
        start_again();
}

}  // namespace detail
}  // namespace framework
