#include "supervisor/connection.hpp"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmor::supervisor {
namespace {

using framework::shell::CommandSpec;
using framework::shell::Completed;
using framework::shell::OutputEvent;
using framework::shell::OutputKind;

class FakeChild : public framework::shell::Child {
public:
    int pid() const override { return 4242; }
    framework::Result<void> kill() override { ++kills; return {}; }
    framework::Result<void> terminate(std::chrono::milliseconds) override { ++kills; return {}; }
    framework::Result<void> write_stdin(const std::string &) override { return {}; }
    int kills{0};
};

// A scripted world: which URLs answer, what "debug config" prints, what the dialog answers.
struct World {
    std::optional<std::string> stored;
    std::optional<std::string> debug_config_output;
    bool debug_config_hangs{false};
    std::vector<bool> dialog_answers;          // true = Retry
    std::vector<std::string> dialog_urls;
    std::map<std::string, int> failures_before_healthy;  // url -> failed checks first; absent: never healthy
    std::vector<std::pair<std::string, bool>> checks;    // url, with credentials
    std::vector<CommandSpec> spawned;
    std::shared_ptr<FakeChild> child = std::make_shared<FakeChild>();
    int engine_output_lines{0};
    int debug_config_runs{0};
    std::ostringstream out, err;

    ConnectionDeps deps()
    {
        ConnectionDeps deps;
        deps.stored_url = [this] { return stored; };
        deps.engine_command = [](const std::string &args) -> framework::Result<CommandSpec> {
            CommandSpec spec;
            spec.program = "/bin/sh";
            spec.args = {"-il", "-c", "'/x/fernwick-cli' " + args};
            return spec;
        };
        deps.run = [this](const CommandSpec &, std::chrono::milliseconds) -> framework::Result<Completed> {
            ++debug_config_runs;
            if (debug_config_hangs)
                return framework::Error{framework::ErrorCode::Timeout, "timed out"};
            Completed completed;
            completed.code = 0;
            completed.stdout_text = debug_config_output.value_or("{}");
            return completed;
        };
        deps.spawn = [this](const CommandSpec &spec, std::function<void(const OutputEvent &)> reader)
            -> framework::Result<std::shared_ptr<framework::shell::Child>> {
            spawned.push_back(spec);
            for (int i = 0; i < engine_output_lines; ++i)
                reader({i % 2 ? OutputKind::Stderr : OutputKind::Stdout, "line " + std::to_string(i), {}, {}});
            return std::static_pointer_cast<framework::shell::Child>(child);
        };
        deps.ask_retry = [this](const std::string &url) {
            dialog_urls.push_back(url);
            bool retry = !dialog_answers.empty() && dialog_answers.front();
            if (!dialog_answers.empty())
                dialog_answers.erase(dialog_answers.begin());
            return retry;
        };
        deps.choose_port = []() -> framework::Result<std::uint32_t> { return 4100u; };
        deps.healthy = [this](const std::string &url, const std::optional<EngineCredentials> &credentials) {
            checks.emplace_back(url, credentials.has_value());
            auto it = failures_before_healthy.find(url);
            if (it == failures_before_healthy.end())
                return false;
            return it->second-- <= 0;
        };
        deps.start_limit = std::chrono::milliseconds(300);
        deps.out = &out;
        deps.err = &err;
        return deps;
    }

    ServerReadyResult connect(std::shared_ptr<ServerState> state = nullptr, std::shared_ptr<LogState> logs = nullptr)
    {
        auto cell = std::make_shared<ReadyCell>();
        if (!state)
            state = std::make_shared<ServerState>(cell);
        if (!logs)
            logs = std::make_shared<LogState>();
        setup_server_connection(deps(), logs, state, ReadySender{cell});
        return cell->wait();
    }
};

TEST(ServerConnection, StoredUrlThatAnswersIsUsedWithoutEngine)
{
    World world;
    world.stored = "http://127.0.0.1:4096";
    world.failures_before_healthy["http://127.0.0.1:4096"] = 0;
    auto result = world.connect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://127.0.0.1:4096");
    EXPECT_EQ(result->password, std::nullopt);
    EXPECT_EQ(world.debug_config_runs, 0);
    EXPECT_TRUE(world.spawned.empty());
    EXPECT_EQ(world.out.str(), "Using desktop-specific custom URL: http://127.0.0.1:4096\n"
                               "Connected to custom server: http://127.0.0.1:4096\n");
}

TEST(ServerConnection, RetryAsksTheSameUrlAgainAndStartLocalFallsBack)
{
    World world;
    world.stored = "http://10.1.1.1:1";
    world.failures_before_healthy["http://10.1.1.1:1"] = 1;
    world.dialog_answers = {true};
    auto result = world.connect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://10.1.1.1:1");
    EXPECT_EQ(world.dialog_urls, std::vector<std::string>{"http://10.1.1.1:1"});

    World local;
    local.stored = "";
    local.dialog_answers = {true, false};
    local.failures_before_healthy["http://127.0.0.1:4100"] = 0;  // a server already answers the chosen port
    auto reused = local.connect();
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->url, "http://127.0.0.1:4100");
    EXPECT_EQ(reused->password, std::nullopt);
    EXPECT_EQ(local.dialog_urls.size(), 2u);
    EXPECT_EQ(local.dialog_urls[0], "");
    EXPECT_TRUE(local.spawned.empty());
}

TEST(ServerConnection, EngineConfigurationNamesTheServer)
{
    World world;
    world.debug_config_output = R"({"server":{"port":8080,"hostname":"::"}})";
    world.failures_before_healthy["http://[::1]:8080"] = 0;
    auto result = world.connect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://[::1]:8080");
    EXPECT_EQ(world.out.str(), "server.port found in FW config: 8080\n"
                               "Using custom server URL from config: http://[::1]:8080\n"
                               "Connected to custom server: http://[::1]:8080\n");
}

TEST(ServerConnection, StartedEngineGetsAPasswordAndIsStoredAtOnce)
{
    World world;
    world.debug_config_hangs = true;
    world.failures_before_healthy["http://127.0.0.1:4100"] = 3;  // not on the first (reuse) check and two waits
    auto cell = std::make_shared<ReadyCell>();
    auto state = std::make_shared<ServerState>(cell);
    auto result = world.connect(state);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://127.0.0.1:4100");
    ASSERT_TRUE(result->password);
    EXPECT_EQ(result->password->size(), 32u);
    ASSERT_EQ(world.spawned.size(), 1u);
    const auto &spec = world.spawned.front();
    EXPECT_TRUE(spec.new_process_group);
    EXPECT_EQ(spec.args.back(), "'/x/fernwick-cli' serve --hostname 127.0.0.1 --port 4100");
    EXPECT_EQ(spec.env.at("FERNWICK_SERVER_USERNAME"), "fernwick");
    EXPECT_EQ(spec.env.at("FERNWICK_SERVER_PASSWORD"), *result->password);
    EXPECT_FALSE(world.checks.front().second) << "the reuse check sends no credentials";
    EXPECT_TRUE(world.checks.back().second) << "checks of the started engine send its credentials";
    EXPECT_EQ(world.err.str(), "") << "a timed-out debug config is no URL and prints nothing";
    EXPECT_NE(world.out.str().find("🔧 spawning sidecar on port 4100, password empty: false\n"), std::string::npos);
    EXPECT_NE(world.out.str().find("Server ready after "), std::string::npos);

    std::ostringstream out, err;
    kill_sidecar(state.get(), out, err);
    kill_sidecar(state.get(), out, err);
    kill_sidecar(nullptr, out, err);
    EXPECT_EQ(out.str(), "Killed server\nServer state missing\nServer not running\n");
    EXPECT_EQ(world.child->kills, 1);
}

TEST(ServerConnection, EngineThatNeverAnswersGivesTheLastLogLines)
{
    World world;
    world.engine_output_lines = 250;
    auto state = std::make_shared<ServerState>(std::make_shared<ReadyCell>());
    auto result = world.connect(state);
    ASSERT_FALSE(result.has_value());
    const std::string &text = result.error();
    ASSERT_EQ(text.rfind("Failed to spawn Velmor Server. Logs:\n", 0), 0u);
    EXPECT_EQ(text.find("line 49\n"), std::string::npos);
    EXPECT_NE(text.find("[STDOUT] line 50\n[STDERR] line 51\n"), std::string::npos);
    EXPECT_NE(text.find("[STDERR] line 249\n"), std::string::npos);
    EXPECT_EQ(world.child->kills, 1);
    EXPECT_EQ(state->take_child(), nullptr);
}

TEST(ReadyResult, EveryWaiterGetsTheSameValueBeforeOrAfterPublishing)
{
    auto cell = std::make_shared<ReadyCell>();
    std::vector<std::string> seen;
    std::mutex mutex;
    cell->on_ready([&](const ServerReadyResult &r) { std::lock_guard l{mutex}; seen.push_back(r->url); });
    std::thread waiter([&] { auto r = cell->wait(); std::lock_guard l{mutex}; seen.push_back(r->url); });
    {
        ReadySender sender{cell};
        sender.send(ServerReadyData{"http://a", "p"});
    }
    waiter.join();
    cell->on_ready([&](const ServerReadyResult &r) { seen.push_back(r->url); });
    EXPECT_EQ(seen, (std::vector<std::string>{"http://a", "http://a", "http://a"}));
    EXPECT_EQ(to_json(*cell->wait()).dump(), R"({"password":"p","url":"http://a"})");

    auto dropped = std::make_shared<ReadyCell>();
    { ReadySender sender{dropped}; }
    ASSERT_FALSE(dropped->wait().has_value());
    EXPECT_EQ(dropped->wait().error(), "Failed to get server status");
}

TEST(ElapsedTime, ReadsLikeADuration)
{
    using namespace std::chrono;
    EXPECT_EQ(format_elapsed(milliseconds(1520)), "1.52s");
    EXPECT_EQ(format_elapsed(microseconds(850300)), "850.3ms");
    EXPECT_EQ(format_elapsed(seconds(2)), "2s");
    EXPECT_EQ(format_elapsed(nanoseconds(1'000'000'001)), "1.000000001s");
    EXPECT_EQ(format_elapsed(nanoseconds(12'000)), "12µs");
    EXPECT_EQ(format_elapsed(nanoseconds(7)), "7ns");
}

}  // namespace
}  // namespace velmor::supervisor
