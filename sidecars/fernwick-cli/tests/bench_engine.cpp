// Throughput of the event stream to one client, and listing the newest 200 messages of a
// session holding 10,000, straight from the store and through the HTTP API.
#include "engine/demo_model.hpp"
#include "engine/ids.hpp"
#include "engine/services.hpp"
#include "http_client.hpp"
#include "routes/model_service.hpp"
#include "routes/routes.hpp"
#include "server/listener.hpp"
#include "server/model_server.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace fernwick;

namespace {

// One in-process engine (all routes, no password) on a free loopback port, with a private HOME.
struct BenchEngine {
    // The order matters: the home folder and its environment variables come first, so whatever
    // reads them while the services are created finds the temporary folder. Routes are added
    // before the listener starts, so no request can meet an empty router.
    BenchEngine()
    {
        std::random_device device;
        // The random number keeps two runs started together from sharing, and then deleting, the
        // same folder.
        home = fs::temp_directory_path() / ("fernwick-bench-" + std::to_string(device()));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        services = std::move(*Services::create(nullptr, home / "data"));
        routes::add_all_routes(router, *services);
        // The context holds plain pointers to the router, the worker pool and the event bus, which
        // BenchEngine owns. They have to outlive every connection that uses the context.
        context = std::make_shared<server::ServerContext>();
        context->policy = server::AccessPolicy::open();
        context->router = &router;
        context->workers = &workers;
        context->bus = &services->bus;
        listener = std::make_unique<server::Listener>(context);
        // Port 0 lets the system choose a free port, and start() hands back the one it got, which
        // the clients connect to.
        port = *listener->start("127.0.0.1", 0, 4);
    }
    // Takes the engine down from the outside in: no new connections, then the wait for the
    // listener, then the services, then the worker threads. The folder goes last, once nothing
    // here still works in it.
    ~BenchEngine()
    {
        listener->stop();
        listener->wait();
        services->shutdown();
        workers.join();
        // The overload with an error code keeps a failed delete from throwing out of a destructor.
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

// Built on the first call and shared by all benchmarks in the process, so its start-up cost has to
// be paid before a timed loop begins. Data left by one benchmark is still there for the next.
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
    // The greeting is read here so that the loop's count matches: left in the stream, it would
    // stand in for the first published event and leave one event unread after each batch.
    reader.next();  // server.connected
    const auto batch = static_cast<int>(state.range(0));
    const nlohmann::json part = {{"part", {{"id", "prt_x"}, {"type", "text"}, {"text", std::string(200, 'x')}}},
                                 {"delta", "xx"}};
    for (auto _ : state) {
        // The whole batch is published before any of it is read, so the stream has to hold the
        // backlog. With the registered argument that is 1000 events per iteration.
        for (int i = 0; i < batch; ++i)
            e.services->bus.publish("/bench/project", "message.part.updated", part);
        for (int i = 0; i < batch; ++i)
            if (!reader.next(std::chrono::seconds(10))) {
                // A lost event would otherwise block the run for good; after ten seconds without
                // one the benchmark is marked as failed and left.
                state.SkipWithError(("event stream stalled after " + std::to_string(i)).c_str());
                return;
            }
    }
    // Turns the time into events per second: 50 iterations of 1000 count as 50,000 items.
    state.SetItemsProcessed(state.iterations() * batch);
}
// Real time is measured because delivery happens on the engine's threads, which the CPU time of
// this thread does not show.
BENCHMARK(BM_GlobalEventStreamToOneClient)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string &big_session()
{
    // The lambda runs once, on the first call, so both listing benchmarks read the same session
    // and only the first of them waits for it to be built.
    static const std::string id = [] {
        auto &e = engine();
        auto created = e.services->sessions->create(e.home.string(), bodies::SessionCreate{});
        const std::string session = (*created)["id"];
        auto &db = *e.services->database;
        // Writes go directly to the database, inside one batch, instead of through 10,000 prompts.
        // The first failed write returns its error from the lambda and ends the loop.
        auto stored = db.batch([&]() -> Result<Ok> {
            for (int i = 0; i < 10000; ++i) {
                const auto message = ids::make("msg");
                // Even numbers are user messages and odd ones assistant messages, 5,000 of each.
                // The loop number is also the creation time, so the newest 200 are numbers 9800 to
                // 9999.
                const bool user = i % 2 == 0;
                if (auto kept = db.put_message({{"id", message},
                                                {"sessionID", session},
                                                {"role", user ? "user" : "assistant"},
                                                {"time", {{"created", i}}}});
                    !kept)
                    return kept;
                if (auto kept =
                        db.put_part({{"id", ids::make("prt")},
                                     {"sessionID", session},
                                     {"messageID", message},
                                     {"type", "text"},
                                     {"text", "Message number " + std::to_string(i) + " " + std::string(300, 'x')}});
                    !kept)
                    return kept;
                // Assistant messages get a second part, which makes 15,000 parts in all: 10,000
                // texts and 5,000 step ends.
                if (!user)
                    if (auto kept = db.put_part({{"id", ids::make("prt")},
                                                 {"sessionID", session},
                                                 {"messageID", message},
                                                 {"type", "step-finish"},
                                                 {"reason", "stop"}});
                        !kept)
                        return kept;
            }
            return Ok{};
        });
        if (!stored)
            std::fprintf(stderr, "could not build the session: %s\n", stored.error().message.c_str());
        return session;
    }();
    return id;
}

void BM_Last200Of10000FromStore(benchmark::State &state)
{
    // Fetched before the loop, so that building the session is not part of the measured time.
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
    // The header names the folder the session was created in, so the request is answered for that
    // same folder.
    client.set_header("x-fernwick-directory", e.home.string());
    for (auto _ : state) {
        auto response = client.get("/session/" + session + "/message?limit=200");
        if (response.status != 200)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(response.body);
    }
}
// Wall time again, since the answer is put together on the engine's threads while this one waits.
BENCHMARK(BM_Last200Of10000OverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A 300 KB answer streamed to many clients ----------------------------------------------

constexpr std::size_t answer_bytes = 300 * 1024;

// The second number in statm is the resident page count, so 25,600 pages of 4096 bytes give 100
// MB. It covers the whole process: engine, scripted model and the benchmark's own clients. If the
// file can't be read the result is 0.
std::size_t resident_bytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A raw event-stream connection: a slow one never reads (and asks for a small receive
// buffer); a fast one reads and counts everything on its own thread.
struct StreamClient {
    // The reader thread captures `this`, so a client must stay at one address; that is why the
    // benchmark keeps them behind unique_ptr.
    StreamClient(int port, bool slow)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The small buffer is asked for before connecting, so that it already applies when the
        // connection's window is agreed. Unread data then backs up on the engine's side early.
        if (slow) {
            int size = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        const std::string head = "GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
            return;
        if (!slow)
            reader = std::thread{[this] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    received += static_cast<std::size_t>(n);
            }};
    }
    // The shutdown wakes a reader blocked in recv(), which makes the join possible. The descriptor
    // is closed only after the join, so its number can't be reused while the thread still reads
    // from it.
    ~StreamClient()
    {
        ::shutdown(fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        ::close(fd);
    }
    int fd{-1};
    std::thread reader;
    // Written by the reader thread while the benchmark thread reads it, hence atomic.
    std::atomic<std::size_t> received{0};
};

// A fresh session per answer, so every turn sends the model the same short conversation.
std::string answer_session()
{
    auto &e = engine();
    auto created = e.services->sessions->create(e.home.string(), bodies::SessionCreate{});
    return (*created)["id"].get<std::string>();
}

// A scripted local model that answers every call with the same 300 KB of text.

struct ScriptedModel {
    ScriptedModel()
    {
        // Each word carries the length so far modulo 997, so the text starts "word0 word6 word12
        // ". The last word may run past the limit, and resize() cuts it to exactly 307,200 bytes.
        std::string text;
        while (text.size() < answer_bytes)
            text += "word" + std::to_string(text.size() % 997) + " ";
        text.resize(answer_bytes);
        nlohmann::json replies = nlohmann::json::array();
        // Five registered cases with four turns each come to 20 turns, so 24 replies leave a few
        // over. More cases, iterations or repetitions need a larger number here.
        for (int i = 0; i < 24; ++i)  // one warm-up and three answers per case
            replies.push_back({{"content", text}, {"chunk", 48}});
        const auto file = engine().home / "answers.json";
        std::ofstream{file} << nlohmann::json{{"replies", replies}}.dump();
        server = std::make_unique<server::ModelServer>(routes::model_service_handler(*LocalModel::from_script(file)));
        port = *server->start("127.0.0.1", 0);
        // The provider can be added only now, because its address contains the port the model
        // server was just given. The names "bench" and "answer" must match the model choice in
        // run_answer_turn().
        auto configured = engine().services->config.patch(
            {{"provider",
              {{"bench",
                {{"options", {{"baseURL", "http://127.0.0.1:" + std::to_string(port) + "/v1"}}},
                 {"models", {{"answer", nlohmann::json::object()}}}}}}}});
        if (!configured)
            throw std::runtime_error("the bench provider could not be configured");
    }
    std::unique_ptr<server::ModelServer> server;
    int port{0};
};

void run_answer_turn()
{
    // Built on the first turn and kept for all cases. Its constructor calls engine(), so the
    // engine is complete first and, at exit, destroyed after this model server.
    static ScriptedModel model;
    PromptInput input;
    input.directory = engine().home.string();
    input.session_id = answer_session();
    input.model = ModelChoice{"bench", "answer"};
    input.tools = {{"read", false}};
    input.parts = nlohmann::json::array({{{"type", "text"}, {"text", "answer"}}});
    auto result = engine().services->sessions->prompt(input);
    if (!result)
        throw std::runtime_error(result.error().message);
}

// Resident memory of the engine after one 300 KB answer while `slow` clients never read and
// `fast` clients read everything; bytes each fast client received, per byte of the answer.
void BM_Answer300KB(benchmark::State &state)
{
    const auto slow = static_cast<int>(state.range(0));
    const auto fast = static_cast<int>(state.range(1));
    auto &e = engine();
    run_answer_turn();  // warm: model, provider, session
    std::vector<std::unique_ptr<StreamClient>> clients;
    // Slow clients are added first; the sum over the fast ones below relies on that order.
    for (int i = 0; i < slow; ++i)
        clients.push_back(std::make_unique<StreamClient>(e.port, true));
    for (int i = 0; i < fast; ++i)
        clients.push_back(std::make_unique<StreamClient>(e.port, false));
    // A turn begun before every client has subscribed would be missed in part by the late ones, so
    // the engine's own subscriber count is awaited.
    while (e.services->bus.subscriber_count() < static_cast<std::size_t>(slow + fast))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken after the warm-up and the connections, so the growth counter leaves out what those
    // cost.
    const auto before = resident_bytes();
    std::size_t turns = 0;
    for (auto _ : state) {
        run_answer_turn();
        ++turns;
    }
    // Let the fast readers drain what was published.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.counters["rss_MB"] = static_cast<double>(resident_bytes()) / (1024.0 * 1024.0);
    state.counters["rss_growth_MB"] =
        (static_cast<double>(resident_bytes()) - static_cast<double>(before)) / (1024.0 * 1024.0);
    state.counters["log_MB"] = static_cast<double>(e.services->bus.held_bytes()) / (1024.0 * 1024.0);
    if (fast > 0) {
        std::size_t received = 0;
        // Fast clients sit at index `slow` and up. The sum is divided by their number and by the
        // answer bytes of all turns, 921,600 for three, so 1.0 would mean one received byte per
        // byte of text.
        for (int i = slow; i < slow + fast; ++i)
            received += clients[static_cast<std::size_t>(i)]->received;
        state.counters["bytes_per_reader_per_answer_byte"] =
            static_cast<double>(received) / fast / static_cast<double>(turns * answer_bytes);
    }
}
BENCHMARK(BM_Answer300KB)
    ->ArgNames({"slow", "fast"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({20, 0})
    ->Args({0, 1})
    ->Args({0, 200})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
