/*
 * Runs the whole connection logic against a scripted World, without real processes, ports or
 * dialogs. A test sets which URLs answer and after how many failed checks, connects, and then
 * compares the result, the commands that were started and the printed text. For the watch tests it
 * reports the end of an engine through the captured output reader and waits on a condition
 * variable until the restart or the giving up has been seen. The callbacks may come on other
 * threads, so World guards what they share with one mutex. Smaller tests at the end and in between
 * cover LogLine, ReadyCell and format_elapsed.
 */
#include "supervisor/connection.hpp"
#include "supervisor/log_line.hpp"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmor::supervisor {
namespace {

using framework::shell::CommandSpec;
using framework::shell::Completed;
using framework::shell::OutputEvent;
using framework::shell::OutputKind;

// Stands for an engine process without starting one. Both ways of stopping add to one counter, so
// a test can tell that an engine was stopped exactly once. Stopping it does not report an end; a
// test does that itself with end_engine.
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
    // An unset value means that no URL is stored, which sends the connection on to "debug config".
    std::optional<std::string> stored;
    std::optional<std::string> debug_config_output;
    // Makes the run of "debug config" return a Timeout error at once, without any real waiting.
    bool debug_config_hangs{false};
    std::vector<bool> dialog_answers;          // true = Retry
    std::vector<std::string> dialog_urls;
    std::map<std::string, int> failures_before_healthy;  // url -> failed checks first; absent: never healthy
    std::set<std::size_t> silent;                        // engines (by start) that never answer
    std::vector<std::pair<std::string, bool>> checks;    // url, with credentials
    std::vector<CommandSpec> spawned;
    std::vector<CommandSpec> ran;
    // The output readers in the order of the starts; index i belongs to the engine started i-th,
    // counted from 0, as in `children`.
    std::vector<std::function<void(const OutputEvent &)>> readers;
    std::vector<std::shared_ptr<FakeChild>> children;
    // The engine started last, or before any start the one that the first start will use.
    std::shared_ptr<FakeChild> child = std::make_shared<FakeChild>();
    bool port_free{true};
    std::mutex mutex;
    // Signalled after each start, restart and giving up, which are the events that wait_until can
    // wait for.
    std::condition_variable changed;
    std::vector<ServerReadyData> restarted;
    std::optional<std::string> gave_up;
    int engine_output_lines{0};
    int debug_config_runs{0};
    std::ostringstream out, err;

    // Builds dependencies whose functions point back to this World, so it must stay in place and
    // outlive each engine watch that uses them.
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
        deps.run = [this](const CommandSpec &spec, std::chrono::milliseconds) -> framework::Result<Completed> {
            ++debug_config_runs;
            ran.push_back(spec);
            if (debug_config_hangs)
                return framework::Error{framework::ErrorCode::Timeout, "timed out"};
            Completed completed;
            completed.code = 0;
            // With no output set, an empty JSON object is printed: it is readable but names no
            // server, so the local engine is used.
            completed.stdout_text = debug_config_output.value_or("{}");
            return completed;
        };
        deps.spawn = [this](const CommandSpec &spec, std::function<void(const OutputEvent &)> reader)
            -> framework::Result<std::shared_ptr<framework::shell::Child>> {
            // The lock is held while the reader takes the lines below. This works because output
            // lines go to the log and the streams and do not call back into World.
            std::lock_guard lock{mutex};
            spawned.push_back(spec);
            // The output arrives before the child is returned, as from a very quick engine. Even
            // numbers go to standard output and odd ones to standard error.
            for (int i = 0; i < engine_output_lines; ++i)
                reader({i % 2 ? OutputKind::Stderr : OutputKind::Stdout, "line " + std::to_string(i), {}, {}});
            readers.push_back(reader);
            // The first start uses the child made with the World, and each later start gets a new
            // one, so kills are counted per engine.
            if (!children.empty())
                child = std::make_shared<FakeChild>();
            children.push_back(child);
            changed.notify_all();
            return std::static_pointer_cast<framework::shell::Child>(child);
        };
        // Differs from the 4100 of choose_port, so the port in a URL shows which of the two
        // functions supplied it.
        deps.free_port = []() -> framework::Result<std::uint32_t> { return 4200u; };
        deps.port_free = [this](std::uint32_t) { return port_free; };
        deps.on_restarted = [this](const ServerReadyData &server) {
            std::lock_guard lock{mutex};
            restarted.push_back(server);
            changed.notify_all();
        };
        deps.on_gave_up = [this](const std::string &text) {
            std::lock_guard lock{mutex};
            gave_up = text;
            changed.notify_all();
        };
        deps.ask_retry = [this](const std::string &url) {
            dialog_urls.push_back(url);
            // Answers are used up from the front. Once none is left the dialog says no, which
            // keeps a test from asking forever.
            bool retry = !dialog_answers.empty() && dialog_answers.front();
            if (!dialog_answers.empty())
                dialog_answers.erase(dialog_answers.begin());
            return retry;
        };
        deps.choose_port = []() -> framework::Result<std::uint32_t> { return 4100u; };
        deps.healthy = [this](const std::string &url, const std::optional<EngineCredentials> &credentials) {
            std::lock_guard lock{mutex};
            checks.emplace_back(url, credentials.has_value());
            // The index of the latest start. Before the first start the subtraction wraps round to
            // the largest size_t, which is not in the set, so the check without credentials is not
            // silenced.
            if (silent.count(spawned.size() - 1))
                return false;
            auto it = failures_before_healthy.find(url);
            if (it == failures_before_healthy.end())
                return false;
            // Counts down after comparing: a value of 1 fails the first check and passes the
            // second, and from then on the number is below zero and the URL keeps answering. A
            // value of 0 answers from the first check.
            return it->second-- <= 0;
        };
        // Short enough for a quick test, yet it leaves room for many rounds of the 10 ms polling
        // in start_engine.
        deps.start_limit = std::chrono::milliseconds(300);
        deps.restart_pause = std::chrono::milliseconds(10);
        deps.out = &out;
        deps.err = &err;
        return deps;
    }

    ServerReadyResult connect(std::shared_ptr<ServerState> state = nullptr, std::shared_ptr<LogState> logs = nullptr)
    {
        // The first result goes through a cell of its own. A state passed in by the test was built
        // on another cell, and that is where the watch tests look for the later results of
        // restarts. The setup runs on this thread and has sent by the time wait() is called.
        auto cell = std::make_shared<ReadyCell>();
        if (!state)
            state = std::make_shared<ServerState>(cell);
        if (!logs)
            logs = std::make_shared<LogState>();
        setup_server_connection(deps(), logs, state, ReadySender{cell});
        return cell->wait();
    }

    // The engine process started `index`-th ends as the child-process facility reports it.
    void end_engine(std::size_t index, std::optional<int> code, std::optional<int> signal)
    {
        // The reader is copied under the lock but called after it is released. Reporting an end
        // can set off a restart, whose callbacks take the same mutex, and std::mutex must not be
        // locked twice by one thread.
        std::function<void(const OutputEvent &)> reader;
        {
            std::lock_guard lock{mutex};
            reader = readers.at(index);
        }
        reader({OutputKind::Terminated, {}, code, signal});
    }

    bool wait_until(const std::function<bool()> &done)
    {
        // `done` is called with the mutex held, so it may read the fields directly but must not
        // lock again. The 20 seconds are only an upper bound; a false result means that the event
        // did not come.
        std::unique_lock lock{mutex};
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

// The missing password in the result marks a server that was not started here. The empty list of
// commands and the zero count prove that the stored URL settled the matter alone.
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
    // One failed check brings up the dialog once; its answer is Retry, and the second check
    // succeeds.
    world.failures_before_healthy["http://10.1.1.1:1"] = 1;
    world.dialog_answers = {true};
    auto result = world.connect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://10.1.1.1:1");
    EXPECT_EQ(world.dialog_urls, std::vector<std::string>{"http://10.1.1.1:1"});

    World local;
    local.stored = "";
    // This stored URL is not in the table, so it never answers: the dialog comes twice, first for
    // Retry and then for the local server.
    local.dialog_answers = {true, false};
    // The one failure is used up by the check for a stranger on the port, and the engine then
    // answers its first check.
    local.failures_before_healthy["http://127.0.0.1:4100"] = 1;
    auto started = local.connect();
    ASSERT_TRUE(started.has_value()) << started.error() << local.err.str();
    EXPECT_EQ(local.dialog_urls.size(), 2u);
    EXPECT_EQ(local.dialog_urls[0], "");
    EXPECT_EQ(started->url, "http://127.0.0.1:4100");
    EXPECT_EQ(local.spawned.size(), 1u);
}

// Whatever answers on the chosen port without our password is someone else's server: the
// workbench never talks to it, and our engine starts on another port.
TEST(ServerConnection, StrangerOnTheChosenPortIsNotReused)
{
    World world;
    world.debug_config_hangs = true;
    world.failures_before_healthy["http://127.0.0.1:4100"] = 0;  // answers anyone
    // The substitute port is not checked for a stranger, so both checks come from the wait for the
    // engine: the first fails and the second succeeds.
    world.failures_before_healthy["http://127.0.0.1:4200"] = 1;
    auto result = world.connect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://127.0.0.1:4200");
    ASSERT_TRUE(result->password);
    ASSERT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(world.spawned.front().args.back(), "'/x/fernwick-cli' serve --hostname 127.0.0.1 --port 4200");
    EXPECT_EQ(world.err.str(), "⚠️ A server on port 4100 answers without our password; it is not ours, so the "
                               "engine starts on another port\n");
}

// Counts the writes that reach a stream: each one is where another thread's line could land.
class CountingBuffer : public std::streambuf {
public:
    // Counts calls of either function below, whatever their size.
    int writes{0};
    std::string text;

protected:
    std::streamsize xsputn(const char *piece, std::streamsize size) override
    {
        ++writes;
        text.append(piece, static_cast<std::size_t>(size));
        return size;
    }
    // No put area is set, so a single character that is written reaches this function. Returning
    // not_eof tells the stream that the write succeeded.
    int_type overflow(int_type c) override
    {
        ++writes;
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
};

TEST(LogLine, ALineOfManyPiecesReachesItsStreamInOneWrite)
{
    CountingBuffer buffer;
    std::ostream stream(&buffer);
    // The temporary LogLine is destroyed at the end of this statement, so the checks after it see
    // all that it wrote.
    LogLine{stream} << "⚠️ A server on port " << 4100 << " answers without our password" << '\n' << std::flush;
    EXPECT_EQ(buffer.writes, 1);
    EXPECT_EQ(buffer.text, "⚠️ A server on port 4100 answers without our password\n");
}

TEST(ServerConnection, EngineConfigurationNamesTheServer)
{
    World world;
    world.debug_config_output = R"({"server":{"port":8080,"hostname":"::"}})";
    // The wildcard host :: becomes ::1 in brackets, and the table must hold that final form to be
    // matched. The loopback port 4100 is left out, so a fall back to the local engine could not
    // succeed.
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
    // Passed in rather than made by connect(), so that the engine can still be stopped through it
    // at the end.
    auto state = std::make_shared<ServerState>(cell);
    auto result = world.connect(state);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, "http://127.0.0.1:4100");
    ASSERT_TRUE(result->password);
    EXPECT_EQ(result->password->size(), 32u);
    ASSERT_EQ(world.spawned.size(), 1u);
    const auto &spec = world.spawned.front();
    EXPECT_TRUE(spec.end_with_parent) << "its own session, ended with the app";
    ASSERT_EQ(world.ran.size(), 1u);
    EXPECT_TRUE(world.ran.front().end_with_parent) << "a timed-out debug config is stopped with all it started";
    EXPECT_EQ(spec.args.back(), "'/x/fernwick-cli' serve --hostname 127.0.0.1 --port 4100");
    EXPECT_EQ(spec.env.at("FERNWICK_SERVER_USERNAME"), "fernwick");
    EXPECT_EQ(spec.env.at("FERNWICK_SERVER_PASSWORD"), *result->password);
    EXPECT_FALSE(world.checks.front().second) << "the reuse check sends no credentials";
    EXPECT_TRUE(world.checks.back().second) << "checks of the started engine send its credentials";
    EXPECT_EQ(world.err.str(), "") << "a timed-out debug config is no URL and prints nothing";
    EXPECT_NE(world.out.str().find("🔧 spawning sidecar on port 4100, password empty: false\n"), std::string::npos);
    EXPECT_NE(world.out.str().find("Server ready after "), std::string::npos);

    std::ostringstream out, err;
    // Three calls reach the three outcomes in turn: the first takes the child and ends it, the
    // second finds none left, and the last has no state at all. The kill count therefore stays at
    // 1.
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
    // A failed start must leave no engine behind in the state, or a later stop would end it a
    // second time.
    EXPECT_EQ(state->take_child(), nullptr);
}

TEST(EngineWatch, EngineThatEndsOnItsOwnRunsAgainWithANewPassword)
{
    World world;
    world.debug_config_hangs = true;
    world.engine_output_lines = 2;
    // The check for a stranger uses up the single failure. The first engine then answers at once,
    // and so does its successor on the same port.
    world.failures_before_healthy["http://127.0.0.1:4100"] = 1;
    world.failures_before_healthy["http://127.0.0.1:4200"] = 0;
    auto cell = std::make_shared<ReadyCell>();
    auto state = std::make_shared<ServerState>(cell);
    auto first = world.connect(state);
    ASSERT_TRUE(first.has_value());

    world.end_engine(0, 1, std::nullopt);
    ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == 1; }));
    auto second = world.restarted.back();
    EXPECT_EQ(second.url, first->url) << "the port was free again, so the address stays";
    ASSERT_TRUE(second.password);
    EXPECT_NE(second.password, first->password);
    EXPECT_EQ(cell->wait()->password, second.password) << "ensure_server_ready hands out the live server";
    EXPECT_NE(world.err.str().find("⚠️ The agent engine ended unexpectedly (exit status 1). Its last output:\n"
                                   "[STDOUT] line 0\n[STDERR] line 1\n"),
              std::string::npos)
        << world.err.str();

    // From now on the old port counts as taken, so the next restart has to move to the 4200 that
    // free_port gives.
    world.port_free = false;
    world.end_engine(1, std::nullopt, SIGKILL);
    ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == 2; }));
    EXPECT_EQ(world.restarted.back().url, "http://127.0.0.1:4200") << "its port was taken meanwhile";
    EXPECT_NE(world.err.str().find("(killed by signal 9)"), std::string::npos);

    std::ostringstream out, err;
    kill_sidecar(state.get(), out, err);
    EXPECT_EQ(out.str(), "Killed server\n");
    // The end of a requested stop is reported like any other. The count stays at 3, the first
    // start and two restarts, because the stop came first.
    world.end_engine(2, std::nullopt, SIGTERM);
    EXPECT_EQ(world.spawned.size(), 3u) << "an engine stopped on request is not started again";
}

TEST(EngineWatch, RestartsAreBoundedAndThenTheUserIsTold)
{
    World world;
    world.debug_config_hangs = true;
    world.failures_before_healthy["http://127.0.0.1:4100"] = 1;
    auto cell = std::make_shared<ReadyCell>();
    auto state = std::make_shared<ServerState>(cell);
    ASSERT_TRUE(world.connect(state).has_value());
    {
        // The watch reads this table from its own callbacks, so the change is made under the lock.
        std::lock_guard lock{world.mutex};
        world.failures_before_healthy.clear();  // no new engine ever answers
    }
    world.end_engine(0, std::nullopt, SIGSEGV);
    ASSERT_TRUE(world.wait_until([&] { return world.gave_up.has_value(); }));
    // The engine that answered counts as 1 and the failed restarts as 3, which makes 4 starts.
    EXPECT_EQ(world.spawned.size(), 1u + max_engine_restarts);
    // Starts at 1 because engine 0 ended by itself and had no need to be stopped.
    for (std::size_t i = 1; i < world.children.size(); ++i)
        EXPECT_EQ(world.children[i]->kills, 1) << "a restart that never answered is stopped";
    EXPECT_EQ(world.gave_up->rfind("The agent engine stopped and could not be started again after 3 attempts. "
                                   "Restart Velmor to try again.", 0),
              0u)
        << *world.gave_up;
    // The state's cell no longer gives the first, successful result: whoever asks now gets the
    // error text, the same one passed to on_gave_up.
    auto now = cell->wait();
    ASSERT_FALSE(now.has_value());
    EXPECT_EQ(now.error(), *world.gave_up);
    EXPECT_TRUE(world.restarted.empty());
}

TEST(EngineWatch, EngineKilledAgainAndAgainIsStartedEveryTime)
{
    World world;
    world.debug_config_hangs = true;
    world.failures_before_healthy["http://127.0.0.1:4100"] = 1;
    auto cell = std::make_shared<ReadyCell>();
    auto state = std::make_shared<ServerState>(cell);
    ASSERT_TRUE(world.connect(state).has_value());

    // Killed twice within a few seconds, and once more while it is starting.
    world.end_engine(0, std::nullopt, SIGKILL);
    ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == 1; }));
    {
        std::lock_guard lock{world.mutex};
        // Engine 3 is the fourth start. It stays silent, so its end below arrives while
        // start_engine is still polling for an answer.
        world.silent.insert(3);
    }
    world.end_engine(1, std::nullopt, SIGKILL);
    ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == 2; }));
    world.end_engine(2, std::nullopt, SIGKILL);
    ASSERT_TRUE(world.wait_until([&] { return world.spawned.size() == 4; }));
    world.end_engine(3, std::nullopt, SIGKILL);
    // Giving up also ends the wait, so a wrong outcome fails straight away on the next line and
    // not after 20 seconds.
    ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == 3 || world.gave_up; }));
    EXPECT_FALSE(world.gave_up) << *world.gave_up;
    // Engines 0, 1 and 2 answered and were killed, 3 was killed while starting and 4 is running.
    // One failed start between good ones does not use up the three attempts.
    EXPECT_EQ(world.spawned.size(), 5u);
    EXPECT_EQ(cell->wait()->password, world.restarted.back().password) << "the page is handed the live engine";

    // An engine that keeps ending soon after it answered is still started each time, after pauses.
    for (std::size_t i = 4; i < 9; ++i) {
        world.end_engine(i, 1, std::nullopt);
        ASSERT_TRUE(world.wait_until([&] { return world.restarted.size() == i || world.gave_up; }));
    }
    EXPECT_FALSE(world.gave_up);
    auto out = world.out.str();
    EXPECT_NE(out.find("starting it again in 10ms\n"), std::string::npos) << out;
    // The pause begins at the 10 ms set in deps() and doubles: 10, 20, 40, 80. All of these are
    // far below restart_pause_limit.
    EXPECT_NE(out.find("starting it again in 80ms\n"), std::string::npos) << out;
}

TEST(ReadyResult, EveryWaiterGetsTheSameValueBeforeOrAfterPublishing)
{
    auto cell = std::make_shared<ReadyCell>();
    std::vector<std::string> seen;
    std::mutex mutex;
    // Registered before there is a value, while the thread below waits for the same one. Both may
    // add to `seen` at once, hence the mutex.
    cell->on_ready([&](const ServerReadyResult &r) { std::lock_guard l{mutex}; seen.push_back(r->url); });
    std::thread waiter([&] { auto r = cell->wait(); std::lock_guard l{mutex}; seen.push_back(r->url); });
    {
        ReadySender sender{cell};
        sender.send(ServerReadyData{"http://a", "p"});
    }
    waiter.join();
    // Registered after the value is there, so the handler runs right away on this thread. The
    // other thread has been joined by then, and no lock is needed.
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
    // The unit is the largest that gives at least 1, and zeros at the end of the fraction are
    // dropped: 1520 ms reads 1.52s, while 850300 µs stays below a second and reads 850.3ms.
    EXPECT_EQ(format_elapsed(milliseconds(1520)), "1.52s");
    EXPECT_EQ(format_elapsed(microseconds(850300)), "850.3ms");
    EXPECT_EQ(format_elapsed(seconds(2)), "2s");
    // A single nanosecond above one second must survive, which takes all nine decimal places.
    EXPECT_EQ(format_elapsed(nanoseconds(1'000'000'001)), "1.000000001s");
    EXPECT_EQ(format_elapsed(nanoseconds(12'000)), "12µs");
    EXPECT_EQ(format_elapsed(nanoseconds(7)), "7ns");
}

}  // namespace
}  // namespace velmor::supervisor
