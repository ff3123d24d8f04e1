/*
 * Runs the command's modes: printing the configuration, the full server, and the model service
 * alone. Both servers follow one pattern: block the stop signals, build and start the parts, print
 * the address, sleep until a signal arrives, then take the parts down. The signal mask must be set
 * before the first thread starts, since threads inherit it. Each mode returns the process's exit
 * code.
 */
#include "app.hpp"

#include "engine/config.hpp"
#include "engine/demo_model.hpp"
#include "engine/paths.hpp"
#include "engine/services.hpp"
#include "routes/model_service.hpp"
#include "routes/routes.hpp"
#include "server/listener.hpp"
#include "server/model_server.hpp"

#include <boost/asio/thread_pool.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace fernwick {
namespace {

constexpr unsigned io_threads = 4;
constexpr unsigned worker_threads = 48;
constexpr unsigned quick_worker_threads = 4;

// Blocks the stop signals in every thread made after this call; `wait_for_stop` takes them.
sigset_t block_stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Without this, writing to a connection the other side has closed could end the process; now
    // the write fails with an error.
    std::signal(SIGPIPE, SIG_IGN);
    return set;
}

int wait_for_stop(const sigset_t &set)
{
    int signal_number = 0;
    // The signals in `set` must already be blocked, or one could take its default action and kill
    // the process before it is collected here.
    sigwait(&set, &signal_number);
    return signal_number;
}

// Brackets a bare IPv6 address so its colons are not taken for the port separator: "::1" becomes
// "[::1]". A host already in brackets stays as it is.
std::string url_host(const std::string &host)
{
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]";
    return host;
}

}  // namespace

int print_config()
{
    ConfigStore store;
    const auto error = store.load_error();
    // Printed even when loading reported an error; the error goes to stderr, so stdout stays pure
    // JSON. Invalid UTF-8 is replaced, where the default handler would throw.
    std::cout << store.config().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    if (!error.empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}

int serve(const ServeOptions &options)
{
    const auto policy = server::AccessPolicy::from_environment();
    // Checked before anything starts. Exit code 2 sets this refusal apart from the failures below,
    // which return 1.
    if (!policy.requires_password() && !options.insecure_no_password) {
        std::cerr << "fernwick: FERNWICK_SERVER_PASSWORD is not set; refusing to serve without a password "
                     "(pass --insecure-no-password to serve anyway)"
                  << std::endl;
        return 2;
    }
    const auto signals = block_stop_signals();
    // The server runs many threads (connections, workers, turns); with an allocation arena per
    // thread each would keep the high-water mark of the largest turn it ran. A few shared arenas
    // keep the server's size near what it holds.
    mallopt(M_ARENA_MAX, 4);

    // The offline provider's model service starts on first use, on a free loopback port.
    auto local_model = std::make_shared<std::pair<std::mutex, std::unique_ptr<server::ModelServer>>>();
    // Shared with the closure, so every copy of it sees the same server and address, and this
    // function can still stop the server at the end.
    auto local_url = std::make_shared<std::string>();
    auto local_service = [local_model, local_url]() -> Result<std::string> {
        // Held through the whole start, so simultaneous first calls start one server and the later
        // ones get its address.
        std::lock_guard lock{local_model->first};
        if (local_model->second)
            return *local_url;
        auto model_server = std::make_unique<server::ModelServer>(routes::model_service_handler(LocalModel::demo()));
        auto port = model_server->start("127.0.0.1", 0);
        if (!port)
            return port.error();
        // Stored only after a successful start; after a failure the slot stays empty and the next
        // call tries again.
        local_model->second = std::move(model_server);
        *local_url = "http://127.0.0.1:" + std::to_string(*port);
        return *local_url;
    };

    auto created = Services::create(local_service);
    if (!created) {
        std::cerr << "fernwick: " << created.error().message << std::endl;
        return 1;
    }
    auto services = std::move(*created);

    routes::Router router;
    routes::add_all_routes(router, *services);

    boost::asio::thread_pool workers{worker_threads};
    boost::asio::thread_pool quick_workers{quick_worker_threads};
    // The context holds plain pointers to the router, both pools and the bus, so these must
    // outlive the listener's use of them.
    auto context = std::make_shared<server::ServerContext>();
    context->policy = policy;
    context->router = &router;
    context->workers = &workers;
    context->quick_workers = &quick_workers;
    context->bus = &services->bus;
    context->open_websocket = routes::pty_websocket_opener(*services);

    server::Listener listener{context};
    auto port = listener.start(options.hostname, options.port, io_threads);
    if (!port) {
        std::cerr << "fernwick: " << port.error().message << std::endl;
        return 1;
    }
    // Uses the port the listener reports, which is the real one if port 0 was asked for.
    services->server_url = "http://" + url_host(options.hostname) + ":" + std::to_string(*port);
    std::cout << "fernwick server listening on " << services->server_url << std::endl;
    if (!context->policy.requires_password())
        std::cerr << "fernwick: warning: FERNWICK_SERVER_PASSWORD is not set; the server is unsecured" << std::endl;

    const int signal_number = wait_for_stop(signals);
    std::cout << "fernwick: stopping on signal " << signal_number << std::endl;
    // Every thread of the server is owned and joined: turns and waits are stopped, background
    // tasks end their commands, connections close.
    listener.stop();
    listener.wait();
    services->shutdown();
    // Waits for the tasks still in the pool, so it comes after the shutdown that ends long turns
    // and waits.
    workers.join();
    quick_workers.join();
    {
        std::lock_guard lock{local_model->first};
        local_model->second.reset();
    }
    // Goes last because the routes were built on these services, and no pool thread is left by now
    // to run a handler.
    services.reset();
    return 0;
}

int serve_model(const ModelServiceOptions &options)
{
    const auto signals = block_stop_signals();
    std::shared_ptr<LocalModel> model = LocalModel::demo();
    // A script replaces the demo model; if it cannot be loaded, the service does not start.
    if (options.script) {
        auto scripted = LocalModel::from_script(*options.script);
        if (!scripted) {
            std::cerr << "fernwick: " << scripted.error().message << std::endl;
            return 1;
        }
        model = *scripted;
    }
    server::ModelServer model_server{routes::model_service_handler(model)};
    auto port = model_server.start(options.hostname, options.port);
    if (!port) {
        std::cerr << "fernwick: " << port.error().message << std::endl;
        return 1;
    }
    std::cout << "model service listening on http://127.0.0.1:" << *port << std::endl;
    wait_for_stop(signals);
    model_server.stop();
    return 0;
}

}  // namespace fernwick
