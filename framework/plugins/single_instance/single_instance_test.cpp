/*
 * Tests the single-instance channel in two ways: by running the probe program as real processes
 * and reading its output, and by calling the channel functions directly. Probe collects output
 * lines and the exit code from the spawn callback under a mutex, and the tests wait on those. The
 * fixture gives each test an empty private runtime folder, which the probes receive as
 * XDG_RUNTIME_DIR, so they meet each other and no instance outside the test. Tests start a first
 * probe and wait for a line such as "ready" before launching the next, because the order of
 * launches decides who holds the lock.
 */
#include "instance_channel.hpp"

#include "framework/json.hpp"
#include "framework/plugins/shell.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;
namespace shell = framework::shell;
namespace channel = framework::single_instance::detail;
using framework::Json;
using namespace std::chrono_literals;

namespace {

// One launch of the probe program, with its output lines.
class Probe {
public:
    Probe(const fs::path &runtime_dir, std::vector<std::string> args, std::string cwd = {},
          std::map<std::string, std::string> env = {})
    {
        // Set last, so it replaces any value a test passed in.
        env["XDG_RUNTIME_DIR"] = runtime_dir.string();
        shell::CommandSpec spec{probe_path(), std::move(args), std::move(env), std::nullopt, false};
        if (!cwd.empty())
            spec.cwd = cwd;
        // The callback uses this object's members, so the Probe must outlive the child; the
        // destructor therefore waits for the Terminated event.
        auto child = shell::spawn(spec, [this](const shell::OutputEvent &event) {
            {
                std::lock_guard lock(m_mutex);
                if (event.kind == shell::OutputKind::Stdout)
                    m_lines.push_back(event.line);
                // An end without an exit code is stored as -1, so a filled m_code means that the
                // process is over.
                if (event.kind == shell::OutputKind::Terminated)
                    m_code = event.code.value_or(-1);
            }
            m_changed.notify_all();
        });
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (child)
            m_child = *child;
    }
    ~Probe()
    {
        // Has no effect on the result when the child has already ended; otherwise it makes the
        // wait below short.
        if (m_child)
            (void)m_child->kill();
        wait_exit();
    }

    // The first line that starts with `prefix`, without the prefix.
    std::optional<std::string> wait_line(const std::string &prefix)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        // Lines are searched before the exit code, so a line printed before the process ended is
        // still found. Once it has ended without a match, the wait stops early and returns
        // nothing. Lines are not consumed: the same prefix gives the same first match again.
        m_changed.wait_for(lock, 15s, [&] {
            for (const auto &line : m_lines)
                if (line.rfind(prefix, 0) == 0) {
                    found = line.substr(prefix.size());
                    return true;
                }
            return m_code.has_value();
        });
        return found;
    }

    std::optional<int> wait_exit()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 15s, [&] { return m_code.has_value(); });
        return m_code;
    }

private:
    static std::string probe_path()
    {
        // The probe is expected in the same folder as the test executable, whatever the working
        // directory.
        return (fs::canonical("/proc/self/exe").parent_path() / "framework_single_instance_probe").string();
    }

    std::shared_ptr<shell::Child> m_child;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::optional<int> m_code;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short: a socket path has room for about a hundred characters.
        m_runtime = fs::temp_directory_path() / ("velmor-si-" + std::to_string(::getpid()));
        // The mode is narrowed to the owner afterwards because channel_folder() passes over a
        // runtime folder that group or others can enter, and the probes would then meet in the
        // shared folder in /tmp.
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(m_runtime); }

    fs::path m_runtime;
};

}  // namespace

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverItsArgumentsAndLinksAndEnds)
{
    Probe first(m_runtime, {"velmor://open-project?dir=%2Fhome%2Fu", "--verbose"});
    EXPECT_EQ(first.wait_line("current "), R"(["velmor://open-project?dir=%2Fhome%2Fu"])")
        << "a link given to the first launch is the current one";
    // By now the first probe holds the lock and listens, so the next launch is certain to be the
    // second.
    ASSERT_TRUE(first.wait_line("ready"));

    auto folder = fs::temp_directory_path();
    Probe second(m_runtime, {"--flag", "VELMOR://second", "https://not-ours.example"}, folder.string());
    // Code 0 comes from the plugin's own exit after the "ok" reply, before the probe gets to print
    // "ready".
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_FALSE(second.wait_line("ready")) << "the second launch never gets going";

    auto launch = first.wait_line("launch ");
    ASSERT_TRUE(launch);
    auto message = Json::parse(*launch);
    // Compared in canonical form, since the child reports its working directory with symbolic
    // links resolved.
    EXPECT_EQ(message["cwd"], fs::canonical(folder).string());
    auto args = message["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 4u) << "the program itself comes first";
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
              (std::vector<std::string>{"--flag", "VELMOR://second", "https://not-ours.example"}));
    // The scheme matches regardless of case and the link keeps its spelling, while the https
    // argument is left out.
    EXPECT_EQ(first.wait_line("event deep-link://new-url "), R"(["VELMOR://second"])");
}

TEST_F(SingleInstanceTest, ALaunchWithoutLinksEmitsNoLinkEvent)
{
    Probe first(m_runtime, {});
    EXPECT_EQ(first.wait_line("current "), "null");
    ASSERT_TRUE(first.wait_line("ready"));
    Probe second(m_runtime, {"plain"});
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(first.wait_line("launch "));
    Probe third(m_runtime, {"velmor://x"});
    EXPECT_EQ(third.wait_exit(), 0);
    // wait_line() returns the earliest match, so an event wrongly sent for the "plain" launch
    // would show up here in place of the third one.
    EXPECT_EQ(first.wait_line("event "), R"(deep-link://new-url ["velmor://x"])") << "only the third launch had a link";
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedInstanceDoesNotBlockTheStart)
{
    // A socket file nobody listens on, as a killed instance leaves it.
    // The probe has no data folder, so its channel is named for the identifier and an empty path.
    gchar *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "", 0);
    // Has to match the name the plugin builds: identifier, hyphen, first 12 digest characters.
    // With another name the stale file would not be in the way and the test would prove nothing.
    auto socket_path = m_runtime / ("ai.velmor.probe-" + std::string{digest, 12} + ".sock");
    g_free(digest);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Closing a bound socket leaves its file behind, which is the state this test needs.
    ASSERT_TRUE(fs::exists(socket_path));

    Probe first(m_runtime, {});
    ASSERT_TRUE(first.wait_line("ready"));
    Probe second(m_runtime, {"again"});
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(first.wait_line("launch "));
}

TEST_F(SingleInstanceTest, AKilledInstanceIsReplacedByTheNextLaunch)
{
    {
        // The inner scope runs the destructor, which kills the process and waits for its end, so
        // the lock is free before the next launch.
        Probe crashed(m_runtime, {});
        ASSERT_TRUE(crashed.wait_line("ready"));
    }  // killed with SIGKILL: no clean-up ran
    Probe next(m_runtime, {"velmor://after-crash"});
    EXPECT_EQ(next.wait_line("current "), R"(["velmor://after-crash"])");
    EXPECT_TRUE(next.wait_line("ready"));
}

TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceEndsTakesOverInsteadOfVanishing)
{
    // For 600 ms this probe holds the lock without listening. The relaunch finds the lock taken
    // and no listener, tries again every 50 ms, and becomes the first instance once the lock is
    // released, well within its 5 seconds of patience.
    Probe ending(m_runtime, {}, {}, {{"VELMOR_PROBE_LINGER_MS", "600"}});
    ASSERT_TRUE(ending.wait_line("closing"));
    Probe relaunched(m_runtime, {"velmor://after-relaunch"});
    EXPECT_EQ(relaunched.wait_line("current "), R"(["velmor://after-relaunch"])");
    EXPECT_TRUE(relaunched.wait_line("ready"));
    EXPECT_EQ(ending.wait_exit(), 0);
}

TEST_F(SingleInstanceTest, AnOversizedLaunchFailsAtOnceWithAnError)
{
    Probe first(m_runtime, {});
    ASSERT_TRUE(first.wait_line("ready"));
    // 10 times 112,640 bytes makes 1,126,400, above the limit of 1,048,576. It is split into ten
    // because Linux refuses a single argument of 128 KiB or more.
    std::vector<std::string> huge(10, std::string(110 * 1024, 'a'));  // over 1 MiB in all
    Probe second(m_runtime, huge);
    EXPECT_EQ(second.wait_exit(), 1) << "a launch that did not reach the instance does not end as a success";
    EXPECT_FALSE(second.wait_line("ready"));

    Probe third(m_runtime, {"--after"});
    EXPECT_EQ(third.wait_exit(), 0);
    EXPECT_TRUE(first.wait_line("launch ")) << "the instance still takes launches";
}

// A connection that never finishes its line (idle, or a byte now and then) holds up nobody.
TEST_F(SingleInstanceTest, ASlowPeerDoesNotHoldUpAHandOver)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<channel::Launch> launches;
    // Runs on a connection thread of the listener, hence the mutex around the list.
    auto claimed = channel::claim(m_runtime, "slow-peer", [&](channel::Launch launch) {
        std::lock_guard lock(mutex);
        launches.push_back(std::move(launch));
        changed.notify_all();
    });
    ASSERT_TRUE(claimed);
    ASSERT_EQ(claimed->role, channel::Role::Primary);

    int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (m_runtime / "slow-peer.sock").string();
    // The address starts zeroed and the copy stops one byte short, so the path always ends in a
    // zero.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    std::atomic<bool> dribbling{true};
    std::thread dribbler([&] {
        while (dribbling) {
            (void)!::send(slow, "{", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });

    // The slow peer is already connected. A listener that served one connection after another
    // could spend its 5 seconds on that peer, as long as this call waits for its reply.
    auto handed = channel::hand_over(m_runtime, "slow-peer", {{"velmor", "--second"}, "/"});
    // The thread is joined before its socket is closed, so it never sends on a closed descriptor,
    // and before the assertion, because leaving the test with a joinable thread would terminate
    // the program.
    dribbling = false;
    dribbler.join();
    ::close(slow);
    ASSERT_TRUE(handed) << handed.error().message;
    // The instance confirms a launch before it passes it on, so it may arrive a moment later.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !launches.empty(); }));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"velmor", "--second"}));
    channel::close(*claimed->listener);
}

TEST(SingleInstanceChannel, AcceptsOnlyWellFormedMessages)
{
    struct Case {
        std::string line;
        bool valid;
    };
    // Empty arguments and an empty folder are valid; a wrong type or a missing "cwd" is not.
    const Case cases[] = {
        {R"({"args":["a","b"],"cwd":"/x"})", true},
        {R"({"args":[],"cwd":""})", true},
        {R"({"args":"a","cwd":"/x"})", false},
        {R"({"args":[1],"cwd":"/x"})", false},
        {R"({"args":[]})", false},
        {"not json", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(channel::decode(c.line).has_value(), c.valid);
    }
    // The byte FF is not valid UTF-8 and arrives as the replacement character, so just the first
    // argument is compared exactly.
    auto round_trip = channel::decode(channel::encode({{"velmor://x", "a\xFF"}, "/home/u"}));
    ASSERT_TRUE(round_trip) << "arguments that are not UTF-8 still travel";
    EXPECT_EQ(round_trip->args[0], "velmor://x");
}

TEST(SingleInstanceChannel, FallsBackToAPrivateFolderInTmp)
{
    // Copied into a string, since the pointer from getenv may not survive the change to the
    // environment. It is put back before the first assertion, so a failure cannot leave the
    // variable unset for other tests.
    auto saved = std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    auto folder = channel::channel_folder();
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->parent_path(), "/tmp");
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}
