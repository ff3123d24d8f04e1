// velmor-online-services: the product's online services, answered locally on a loopback port.
#include "database.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "secrets.hpp"
#include "services.hpp"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <sys/prctl.h>

namespace fs = std::filesystem;
using namespace online_services;

// Exit codes are 0 after help or a normal stop, 1 when setup fails and 2 for a bad command line.
int main(int argc, char **argv)
{
    // Started beside the app or a test run: when that parent goes, so does the stand-in.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    auto parsed = parse_options({argv + 1, argv + argc});
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::cout << usage_text;
        return 0;
    }
    if (auto *error = std::get_if<std::string>(&parsed)) {
        std::cerr << "velmor-online-services: " << *error << "\n" << usage_text;
        return 2;
    }
    auto options = std::get<Options>(parsed);
    // Relative paths are resolved against the current directory once, here. An empty path is left
    // empty, so an option that was not given does not turn into a folder.
    for (auto *path : {&options.data, &options.python_builds, &options.python_packages, &options.update_feed})
        if (!path->empty())
            *path = fs::absolute(*path);

    // This runs while the program has a single thread, before the server can start others that use
    // either library.
    if (!init_secrets() || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cerr << "velmor-online-services: could not initialise libsodium or libcurl\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(options.data, ec);
    // Replacing the mode with owner_all leaves read, write and search to the owner and clears the
    // bits of group and others.
    fs::permissions(options.data, fs::perms::owner_all, fs::perm_options::replace, ec);
    // The error code above is not looked at; this test decides whether the folder can be used,
    // whether it was just made or was there before.
    if (!fs::is_directory(options.data)) {
        std::cerr << "velmor-online-services: cannot use " << options.data << " as the data folder\n";
        return 1;
    }
    auto opened = Database::open((options.data / "services.db").string());
    if (auto *error = std::get_if<std::string>(&opened)) {
        std::cerr << "velmor-online-services: " << *error << "\n";
        return 1;
    }
    auto db = std::move(std::get<std::unique_ptr<Database>>(opened));

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Without this, writing to a socket whose client has gone could end the whole process with
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Connections are served on separate threads, so the lock keeps log lines whole. It is
    // declared before services because the log callback refers to it.
    std::mutex log_mutex;
    Services services{options, *db, [&log_mutex](const std::string &line) {
                          std::lock_guard lock{log_mutex};
                          std::cerr << "[online-services] " << line << std::endl;
                      }};
    try {
        // The store is prepared before the server starts, so no request meets it half set up.
        services.initialise();
    } catch (const std::exception &error) {
        std::cerr << "velmor-online-services: could not prepare the store: " << error.what() << "\n";
        return 1;
    }

    // The handler holds a reference, so services has to outlive the server. Locals are destroyed
    // in reverse order, which takes the server down first.
    auto started = HttpServer::start(options.host, options.port, [&services](const Request &request) { return services.handle(request); });
    if (auto *error = std::get_if<std::string>(&started)) {
        std::cerr << "velmor-online-services: " << *error << "\n";
        return 1;
    }
    auto server = std::move(std::get<std::unique_ptr<HttpServer>>(started));
    const std::string host = options.host.find(':') != std::string::npos && options.host.front() != '[' ? "[" + options.host + "]" : options.host;
    // The port is asked of the server because it differs from the option when port 0 let the
    // system choose.
    const std::string origin = "http://" + host + ":" + std::to_string(server->port());
    // The final endl flushes, so a program reading these lines through a pipe gets them while the
    // server is still running.
    std::cout << "velmor-online-services listening on " << origin << "\n"
              << "VELMOR_ONLINE_SERVICES_URL=" << origin << "\n"
              << "VELMOR_PYTHON_INSTALL_MIRROR=" << origin << "/python/downloads\n"
              << "VELMOR_PYTHON_INDEX_URL=" << origin << "/pypi/simple\n"
              << "VELMOR_UPDATER_ENDPOINTS=" << origin << "/velmor-updates/latest.json" << std::endl;

    int received = 0;
    // Waits here until SIGINT or SIGTERM, including the one sent when the parent dies. A signal
    // that came earlier, after the block above, is still pending and ends the wait at once.
    sigwait(&stop_signals, &received);
    std::cerr << "[online-services] stopping" << std::endl;
    server->stop();
    // libcurl's global cleanup must not run while other threads use the library, hence the stop
    // before it.
    curl_global_cleanup();
    return 0;
}
