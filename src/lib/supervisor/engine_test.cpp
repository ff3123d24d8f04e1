// The supervisor against the real engine stand-in on loopback, started through a real login shell.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cli/command_builder.hpp"
#include "framework/curl.hpp"
#include "supervisor/address.hpp"
#include "supervisor/connection.hpp"

namespace velmor::supervisor {
namespace {

namespace fs = std::filesystem;

// Without VELMOR_BUILD_DIR the path is relative to the working directory, "./bin/fernwick-cli";
// with it set to "build" the result is "build/bin/fernwick-cli".
fs::path engine_program()
{
    const char *build = std::getenv("VELMOR_BUILD_DIR");
    return fs::path{build ? build : "."} / "bin" / "fernwick-cli";
}

// Gives the HTTP status of one GET, or 0 when the transfer fails, for example on a refused
// connection or after the 3 second limit. Without a login no credentials are sent.
long status_of(const std::string &url, const std::optional<std::pair<std::string, std::string>> &login)
{
    framework::curl::Easy handle(curl_easy_init());
    CURL *curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The asterisk turns proxies off for every host, so proxy settings in the environment cannot
    // divert the loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    // Without a callback libcurl would write the body to standard output. Returning the full size
    // tells it that everything was taken; a smaller number would abort the transfer. The plus sign
    // turns the lambda into a plain function pointer, which a variadic call needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char *, std::size_t s, std::size_t n, void *) { return s * n; });
    if (login) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, login->first.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, login->second.c_str());
    }
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A socket bound to a loopback port of the system's choosing; `port` stays 0 when binding fails.
int bind_loopback(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which is what asks the system to pick a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fd;
    // getsockname() reads the port the system picked; it comes in network byte order, hence the
    // ntohs() below.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A stand-in for a user's own agent server: answers every request with 200 until stopped.
class AnsweringServer {
public:
    AnsweringServer()
    {
        m_fd = bind_loopback(m_port);
        ::listen(m_fd, 16);
        // Started last, when the socket is bound and listening, because the thread uses m_fd right
        // away.
        m_thread = std::thread([this] {
            for (;;) {
                // Fails once the destructor has shut the socket down, which is how the loop ends.
                int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[4096];
                std::string request;
                // A request may arrive in pieces, so reading goes on until the blank line that
                // ends the headers, or until the client closes or an error occurs.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    auto count = ::recv(client, buffer, sizeof buffer, 0);
                    if (count <= 0)
                        break;
                    request.append(buffer, static_cast<std::size_t>(count));
                }
                // Keeps the request line alone: "GET /global/health HTTP/1.1" followed by headers
                // is stored without the headers. If no line end arrived, find() gives npos and
                // whatever was received is kept.
                m_paths.push_back(request.substr(0, request.find("\r\n")));
                std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    // The shutdown wakes a thread blocked in accept(), which a close alone need not do. The join
    // is required, since destroying a std::thread that is still joinable ends the program.
    ~AnsweringServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::uint16_t port() const { return m_port; }
    const std::vector<std::string> &requests() const { return m_paths; }

private:
    int m_fd{-1};
    std::uint16_t m_port{0};
    std::thread m_thread;
    std::vector<std::string> m_paths;
};

// A loopback port where nothing answers: bound but never listening, so a connection is refused,
// and held for the test's lifetime so no other process (nor our own engine) can take it.
class RefusingPort {
public:
    RefusingPort() { m_fd = bind_loopback(m_port); }
    ~RefusingPort() { ::close(m_fd); }
    // A copy would own the same descriptor, and the second destructor would close it again, so
    // copying is ruled out.
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd{-1};
    std::uint16_t m_port{0};
};

// Runs the connection code with real shells and processes; the stored address, the retry dialog
// and the two output streams are replaced by members that a test sets beforehand or inspects
// afterwards.
class EngineSupervision : public ::testing::Test {
protected:
    // Runs once, before the first test, so that libcurl is set up before any easy handle is made.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    // Replaces three shell start-up files under HOME, so HOME has to be a directory set aside for
    // the tests. With known contents there, the login shell prints nothing of its own and behaves
    // the same on each machine.
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(engine_program())) << engine_program();
        const char *home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        fs::create_directories(home);
        for (const char *file : {".bashrc", ".profile", ".bash_profile"})
            std::ofstream(fs::path{home} / file) << "# a quiet start-up file for tests\n";
        ::setenv("SHELL", "/bin/bash", 1);
        ::unsetenv("FERNWICK_PORT");
        m_state_home = (fs::path{home} / ".local/share/ai.velmor.desktop/").string();
    }

    // The callbacks capture the fixture and read its members when called, so m_stored may still be
    // set after deps() returns, but the result must not be used once the fixture is gone.
    ConnectionDeps deps()
    {
        ConnectionDeps deps;
        deps.stored_url = [this] { return m_stored; };
        deps.engine_command = [this](const std::string &args) -> framework::Result<framework::shell::CommandSpec> {
            return cli::build_engine_command("/bin/bash", engine_program(), args, {m_state_home, std::nullopt});
        };
        deps.run = [](const framework::shell::CommandSpec &spec, std::chrono::milliseconds limit) {
            return framework::shell::run(spec, limit);
        };
        deps.spawn = [](const framework::shell::CommandSpec &spec,
                        std::function<void(const framework::shell::OutputEvent &)> reader) {
            return framework::shell::spawn(spec, std::move(reader));
        };
        deps.ask_retry = [this](const std::string &url) {
            m_dialog_urls.push_back(url);
            // Answers are used up from the front, one for each dialog. When none are left the
            // answer is no, so a test that expects no dialog cannot loop on retries.
            bool retry = m_dialog_answers.empty() ? false : m_dialog_answers.front();
            if (!m_dialog_answers.empty())
                m_dialog_answers.erase(m_dialog_answers.begin());
            return retry;
        };
        deps.choose_port = get_sidecar_port;
        deps.out = &m_out;
        deps.err = &m_err;
        return deps;
    }

    // The same cell goes to the state and to the sender; the setup reports through the sender, and
    // wait() hands that result back. m_state is kept so that tests and TearDown() can reach the
    // engine afterwards.
    ServerReadyResult connect(const ConnectionDeps &deps)
    {
        auto cell = std::make_shared<ReadyCell>();
        m_state = std::make_shared<ServerState>(cell);
        setup_server_connection(deps, m_logs, m_state, ReadySender{cell});
        return cell->wait();
    }

    // Stops an engine the test left running. m_state is null when the test never connected, and
    // take_child() gives null when no engine is held, so both are checked.
    void TearDown() override
    {
        if (m_state)
            if (auto child = m_state->take_child())
                (void)child->terminate(std::chrono::seconds(2));
    }

    std::string m_state_home;
    std::optional<std::string> m_stored;
    std::vector<bool> m_dialog_answers;
    std::vector<std::string> m_dialog_urls;
    std::shared_ptr<LogState> m_logs = std::make_shared<LogState>();
    std::shared_ptr<ServerState> m_state;
    std::ostringstream m_out, m_err;
};

TEST_F(EngineSupervision, StartsEngineThatAnswersOnlyWithItsPassword)
{
    auto result = connect(deps());
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->password);
    EXPECT_GE(result->password->size(), 32u);
    EXPECT_TRUE(url_is_localhost(result->url));
    EXPECT_NE(m_out.str().find("Server ready after "), std::string::npos) << m_out.str();

    auto health = result->url + "/global/health";
    EXPECT_EQ(status_of(health, std::pair{std::string{"fernwick"}, *result->password}), 200);
    // A wrong password and a missing one must both be refused, which shows that the 200 above came
    // from the password.
    EXPECT_EQ(status_of(health, std::pair{std::string{"fernwick"}, std::string{"wrong"}}), 401);
    EXPECT_EQ(status_of(health, std::nullopt), 401);
    // The engine answers this check too, but with 401, and that must not count as healthy.
    EXPECT_FALSE(check_server_health(result->url, std::nullopt));

    std::ostringstream out, err;
    kill_sidecar(m_state.get(), out, err);
    // The second call finds no engine left and must say so instead of failing; the expected text
    // below holds one line for each call.
    kill_sidecar(m_state.get(), out, err);
    EXPECT_EQ(out.str(), "Killed server\nServer state missing\n");
    EXPECT_EQ(status_of(health, std::pair{std::string{"fernwick"}, *result->password}), 0) << "the engine is gone";
}

// `make run` typed in a terminal: the app owns the terminal, and the engine still starts through
// the user's interactive login shell (which would stop itself for terminal input in a background
// group of that terminal).
TEST_F(EngineSupervision, EngineStartsWhileTheAppOwnsATerminal)
{
    // Each shell gets its own forked process, because a process must lead a fresh session to take
    // a terminal as its own. The child reports through its exit status: 0 ready, 1 not ready, 3 no
    // pseudo-terminal, 4 terminal not taken.
    for (const char *shell : {"/bin/bash", "/usr/bin/zsh"}) {
        SCOPED_TRACE(shell);
        ASSERT_TRUE(fs::exists(shell)) << "scripts/setup.sh installs it";
        pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            ::setsid();
            // O_NOCTTY keeps the master side from becoming the controlling terminal; that role is
            // for the other side, opened next.
            int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
                ::_exit(3);
            int terminal = ::open(::ptsname(master), O_RDWR);  // our controlling terminal from now on
            if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
                ::_exit(4);
            auto options = deps();
            // deps() always builds its command for bash, so the builder is replaced to use the
            // shell under test.
            options.engine_command = [this, shell](const std::string &args) -> framework::Result<framework::shell::CommandSpec> {
                return cli::build_engine_command(shell, engine_program(), args, {m_state_home, std::nullopt});
            };
            options.start_limit = std::chrono::seconds(20);
            auto result = connect(options);
            bool ready = result.has_value();
            // The child leaves through _exit(), which skips TearDown(), so the engine has to be
            // stopped here.
            if (auto child = m_state->take_child())
                (void)child->terminate(std::chrono::seconds(2));
            ::_exit(ready ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(app, &status, 0), app);
        // WEXITSTATUS has a meaning only for a process that exited normally, so a child killed by
        // a signal must fail here first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the engine never answered";
    }
}

TEST_F(EngineSupervision, CustomServerThatAnswersIsUsedAsItIs)
{
    AnsweringServer server;
    // The path and query are there on purpose: the address must come back unchanged, while the
    // health check must go to /global/health at the root, without /base/ or the query.
    m_stored = "http://127.0.0.1:" + std::to_string(server.port()) + "/base/?q=1";
    auto result = connect(deps());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->url, *m_stored);
    EXPECT_EQ(result->password, std::nullopt);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front(), "GET /global/health HTTP/1.1");
    EXPECT_TRUE(m_dialog_urls.empty());
    EXPECT_EQ(m_state->take_child(), nullptr);
}

TEST_F(EngineSupervision, EngineConfigurationCanNameTheServer)
{
    AnsweringServer server;
    auto config = fs::path{std::getenv("HOME")} / ".config/velmor/fernwick.json";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << R"({"server":{"hostname":"0.0.0.0","port":)" << server.port() << "}}";
    auto result = connect(deps());
    // Removed before the first assertion, since a failed ASSERT returns at once and would leave
    // the file to steer later tests.
    fs::remove(config);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto url = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(result->url, url);
    EXPECT_EQ(result->password, std::nullopt);
    EXPECT_NE(m_out.str().find("server.port found in FW config: " + std::to_string(server.port()) + "\n"
                               "Using custom server URL from config: " + url + "\n"
                               "Connected to custom server: " + url + "\n"),
              std::string::npos)
        << m_out.str();
}

TEST_F(EngineSupervision, CustomServerThatIsSilentAsksRetryThenStartsLocal)
{
    RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    m_stored = "http://127.0.0.1:" + std::to_string(closed.port());
    // The first refusal is answered with a retry, which checks the same address again; the second
    // is answered with no, which leads to the local engine. Hence the address is expected twice in
    // m_dialog_urls.
    m_dialog_answers = {true, false};
    auto result = connect(deps());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(m_dialog_urls, (std::vector<std::string>{*m_stored, *m_stored}));
    EXPECT_NE(result->url, *m_stored);
    EXPECT_TRUE(result->password.has_value()) << "the local engine was started";
}

TEST_F(EngineSupervision, EngineThatNeverAnswersIsStoppedWithItsLogs)
{
    auto options = deps();
    // A short limit keeps the test quick, as the whole of it has to pass before the start is given
    // up.
    options.start_limit = std::chrono::milliseconds(1500);
    options.choose_port = []() -> framework::Result<std::uint32_t> { return 0u; };  // checks at port 0 never succeed
    auto result = connect(options);
    ASSERT_FALSE(result.has_value());
    const auto &text = result.error();
    // rfind() with position 0 looks only at the start of the text, so this asks whether the
    // message begins with the heading. What follows the first line break is then checked as log
    // lines.
    ASSERT_EQ(text.rfind("Failed to spawn Velmor Server. Logs:\n", 0), 0u) << text;
    std::istringstream lines(text.substr(text.find('\n') + 1));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.rfind("[STDOUT] ", 0) == 0 || line.rfind("[STDERR] ", 0) == 0) << line;
    EXPECT_LE(count, 200u);
    EXPECT_EQ(m_state->take_child(), nullptr) << "the handle is dropped after the time-out";
}

}  // namespace
}  // namespace velmor::supervisor
