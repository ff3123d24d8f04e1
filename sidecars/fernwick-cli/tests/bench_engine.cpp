// Throughput of the event stream to one client, and listing the newest 200 messages of a
// session holding 10,000, straight from the store and through the HTTP API.
#include "engine/ids.hpp"
#include "engine/services.hpp"
#include "http_client.hpp"
#include "routes/routes.hpp"
#include "server/listener.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace fernwick;

namespace {

// One in-process engine (all routes, no password) on a free loopback port, with a private HOME.
struct BenchEngine {
    BenchEngine()
    {
        std::random_device device;
        home = fs::temp_directory_path() / ("fernwick-bench-" + std::to_string(device()));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        services = std::move(*Services::create(nullptr, home / "data"));
        routes::add_all_routes(router, *services);
        context = std::make_shared<server::ServerContext>();
        context->policy = server::AccessPolicy::open();
        context->router = &router;
        context->workers = &workers;
        context->bus = &services->bus;
        listener = std::make_unique<server::Listener>(context);
        port = *listener->start("127.0.0.1", 0, 4);
    }
    ~BenchEngine()
    {
        listener->stop();
        listener->wait();
        services->shutdown();
        workers.join();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    fs::path home;
    std::unique_ptr<Services> services;
    routes::Router router;
    boost::asio::thread_pool workers{8};
    std::shared_ptr<server::ServerContext> context;
    std::unique_ptr<server::Listener> listener;
    int port{0};
};

BenchEngine &engine()
{
    static BenchEngine instance;
    return instance;
}

void BM_GlobalEventStreamToOneClient(benchmark::State &state)
{
    auto &e = engine();
    testing::HttpClient client{"127.0.0.1", e.port};
    testing::EventReader reader{client, "/global/event"};
    reader.next(); // server.connected
    const auto batch = static_cast<int>(state.range(0));
    const nlohmann::json part = {{"part", {{"id", "prt_x"}, {"type", "text"}, {"text", std::string(200, 'x')}}}, {"delta", "xx"}};
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            e.services->bus.publish("/bench/project", "message.part.updated", part);
        for (int i = 0; i < batch; ++i)
            if (!reader.next(std::chrono::seconds(10))) {
                state.SkipWithError(("event stream stalled after " + std::to_string(i)).c_str());
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_GlobalEventStreamToOneClient)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string &big_session()
{
    static const std::string id = [] {
        auto &e = engine();
        auto created = e.services->sessions->create(e.home.string(), nlohmann::json::object());
        const std::string session = (*created)["id"];
        e.services->database->batch([&] {
            for (int i = 0; i < 10000; ++i) {
                const auto message = ids::make("msg");
                const bool user = i % 2 == 0;
                e.services->database->put_message({{"id", message}, {"sessionID", session}, {"role", user ? "user" : "assistant"},
                                                   {"time", {{"created", i}}}});
                e.services->database->put_part({{"id", ids::make("prt")}, {"sessionID", session}, {"messageID", message}, {"type", "text"},
                                                {"text", "Message number " + std::to_string(i) + " " + std::string(300, 'x')}});
                if (!user)
                    e.services->database->put_part({{"id", ids::make("prt")}, {"sessionID", session}, {"messageID", message},
                                                    {"type", "step-finish"}, {"reason", "stop"}});
            }
        });
        return session;
    }();
    return id;
}

void BM_Last200Of10000FromStore(benchmark::State &state)
{
    const auto &session = big_session();
    auto &database = *engine().services->database;
    for (auto _ : state) {
        auto list = database.messages(session, 200);
        if (list.size() != 200)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_Last200Of10000FromStore)->Unit(benchmark::kMillisecond);

void BM_Last200Of10000OverHttp(benchmark::State &state)
{
    const auto &session = big_session();
    auto &e = engine();
    testing::HttpClient client{"127.0.0.1", e.port};
    client.set_header("x-fernwick-directory", e.home.string());
    for (auto _ : state) {
        auto response = client.get("/session/" + session + "/message?limit=200");
        if (response.status != 200)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(response.body);
    }
}
BENCHMARK(BM_Last200Of10000OverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
