/*
 * Lets one process per identifier hold a file lock and serve a Unix socket, while later processes
 * send it their arguments as one line of JSON. claim() settles the role: the lock holder binds the
 * socket and starts a Listener, the others are expected to call hand_over(). A launch travels
 * through encode(), the socket, serve() and decode() to the callback, with "ok" and a newline as
 * the reply. The accept loop and the connections run on detached threads that keep the Listener
 * alive through a shared pointer, so the callback can run on several threads at the same time.
 */
#include "instance_channel.hpp"

#include "framework/json.hpp"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace framework::single_instance::detail {

namespace {

constexpr int reply_timeout_seconds = 5;
// Launches served at once; a crowd of idle connections beyond this is turned away.
constexpr int max_open_connections = 16;

Error channel_error(std::string text) { return Error{ErrorCode::Unavailable, std::move(text)}; }

bool is_private_folder(const std::filesystem::path &folder)
{
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test. The mask 077 covers the bits of group and others: mode 0700 passes, while 0750 leaves
    // 050 and fails.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::filesystem::path file_for(const std::filesystem::path &folder, const std::string &identifier, const char *suffix)
{
    return folder / (identifier + suffix);
}

Result<sockaddr_un> address_of(const std::filesystem::path &socket_path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto &text = socket_path.native();
    // sun_path needs room for the closing zero as well. On Linux it holds 108 bytes, so a path of
    // 107 characters still fits and one of 108 is refused rather than cut short.
    if (text.size() >= sizeof(address.sun_path))
        return channel_error("the instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void set_timeout(int fd, int seconds)
{
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what went out and goes on with
        // the rest. MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would
        // end the process.
        auto count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// One line, up to its newline, within the reply time as a whole (a peer that sends a byte now
// and then gets no more time); nothing when the peer stops early, is too slow or sends too much.
std::optional<std::string> read_line(int fd)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(reply_timeout_seconds);
    std::string line;
    char buffer[4096];
    for (;;) {
        // Worked out afresh on each pass, so neither a signal nor a few more bytes extend the
        // deadline. The cast rounds down, so less than a millisecond left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd polled{fd, POLLIN, 0};
        int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        auto count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
        // Whatever follows the newline in the same chunk is dropped: a connection carries one
        // message each way.
        if (auto newline = line.find('\n'); newline != std::string::npos)
            return line.substr(0, newline);
        if (line.size() > max_launch_bytes)
            return std::nullopt;
    }
}

bool peer_is_us(int fd)
{
    // The kernel fills in the user of the connecting process, so nothing the peer writes can
    // influence this check.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

}  // namespace

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(int socket_fd, std::filesystem::path socket_path, std::function<void(Launch)> on_launch)
        : m_socket(socket_fd), m_path(std::move(socket_path)), m_on_launch(std::move(on_launch))
    {
    }

    void start()
    {
        // The thread holds its own reference, so the Listener outlives its owner's pointer until
        // accept_loop() returns. It must already belong to a shared_ptr here, or
        // shared_from_this() throws.
        std::thread([self = shared_from_this()] { self->accept_loop(); }).detach();
    }

    void stop()
    {
        // exchange lets just the first call through, so a repeated stop() cannot remove a socket
        // file that a later instance has since bound at the same path. The shutdown then wakes the
        // blocked accept4 with an error, which ends the loop.
        if (m_stopped.exchange(true))
            return;
        ::shutdown(m_socket, SHUT_RDWR);
        ::unlink(m_path.c_str());
    }

private:
    void accept_loop()
    {
        while (!m_stopped) {
            int peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Each connection on its own, so one that never finishes its line holds up nobody.
            if (m_open.fetch_add(1) >= max_open_connections) {
                // fetch_add returns the count before this connection: with 16 open it yields 16,
                // so the seventeenth is closed and its slot given back at once.
                m_open.fetch_sub(1);
                ::close(peer);
                continue;
            }
            std::thread([self = shared_from_this(), peer] {
                self->serve(peer);
                ::close(peer);
                // Released after the callback has returned, so a slow callback keeps its slot
                // occupied.
                self->m_open.fetch_sub(1);
            }).detach();
        }
    }

    void serve(int peer)
    {
        if (!peer_is_us(peer))
            return;
        set_timeout(peer, reply_timeout_seconds);
        auto line = read_line(peer);
        if (!line)
            return;
        // A malformed line gets no reply; the sender sees the connection close and reports a
        // failed hand-over.
        auto launch = decode(*line);
        if (!launch)
            return;
        // Confirmed before the callback runs, so the sender can end without waiting for the
        // application to act on the launch.
        send_all(peer, "ok\n");
        m_on_launch(std::move(*launch));
    }

    int m_socket;
    std::filesystem::path m_path;
    std::function<void(Launch)> m_on_launch;
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_open{0};
};

Result<std::filesystem::path> channel_folder()
{
    // A relative value is ignored, and so is a folder that others can enter; both cases move on to
    // the folder in /tmp.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (is_private_folder(runtime))
            return std::filesystem::path(runtime);
    }
    std::filesystem::path folder = std::filesystem::path("/tmp") / ("velmor-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return channel_error("cannot create " + folder.string());
    // mkdir accepts a folder that already exists, whoever made it and with whatever mode, so owner
    // and mode are checked afterwards in either case.
    if (!is_private_folder(folder))
        return channel_error(folder.string() + " is not a private folder of this user");
    return folder;
}

Result<Claim> claim(const std::filesystem::path &folder, const std::string &identifier,
                    std::function<void(Launch)> on_launch)
{
    auto lock_path = file_for(folder, identifier, ".lock");
    // O_CLOEXEC matters for the lock: flock belongs to the open file description, so a child
    // program inheriting the descriptor would keep the lock after this process ends.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return channel_error("cannot open " + lock_path.string());
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        if (errno == EWOULDBLOCK)
            return Claim{Role::Secondary, nullptr};
        return channel_error("cannot lock " + lock_path.string());
    }
    // The lock stays held (the descriptor open) until the process ends; the kernel releases it
    // even after a crash, so a socket file left behind never blocks the next start.

    auto socket_path = file_for(folder, identifier, ".sock");
    auto address = address_of(socket_path);
    if (!address)
        return address.error();
    ::unlink(socket_path.c_str());
    // The old socket file had to go first, because bind fails on a path that exists. Holding the
    // lock is what allows removing it.
    int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0)
        return channel_error("cannot create the instance socket");
    // Once listen succeeds, launches can connect and wait in the queue, even before the accept
    // thread runs.
    if (::bind(socket_fd, reinterpret_cast<const sockaddr *>(&*address), sizeof(sockaddr_un)) != 0 ||
        ::listen(socket_fd, 8) != 0) {
        ::close(socket_fd);
        return channel_error("cannot listen on " + socket_path.string());
    }
    auto listener = std::make_shared<Listener>(socket_fd, socket_path, std::move(on_launch));
    listener->start();
    return Claim{Role::Primary, listener};
}

Result<void> hand_over(const std::filesystem::path &folder, const std::string &identifier, const Launch &launch)
{
    auto message = encode(launch) + "\n";
    // The size includes the newline. This comes before any connection, so the caller can tell a
    // launch that will never fit from an instance that is not ready yet.
    if (message.size() > max_launch_bytes)
        return Error{ErrorCode::InvalidArgument,
                     "the arguments of this launch are too large to hand over to the running instance (" +
                         std::to_string(message.size()) + " bytes, at most " + std::to_string(max_launch_bytes) + ")"};
    auto address = address_of(file_for(folder, identifier, ".sock"));
    if (!address)
        return address.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return channel_error("cannot create a socket");
    // Fails when the socket file is missing or nobody listens on it, as happens while the lock
    // holder is still starting or already ending.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof(sockaddr_un)) != 0) {
        ::close(fd);
        return channel_error("the running instance does not listen");
    }
    set_timeout(fd, reply_timeout_seconds);
    bool confirmed = send_all(fd, message) && read_line(fd) == std::optional<std::string>("ok");
    ::close(fd);
    if (!confirmed)
        return channel_error("the running instance did not confirm the hand-over");
    return {};
}

void close(Listener &listener) { listener.stop(); }

std::string encode(const Launch &launch)
{
    Json message{{"args", launch.args}, {"cwd", launch.cwd}};
    // Without indentation the dump is a single line, and a newline inside an argument is escaped,
    // so the added newline can mark the end. Bytes that are not valid UTF-8 become the replacement
    // character; by default dump would throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Launch> decode(std::string_view line)
{
    Json message = Json::parse(line, nullptr, false);
    // With exceptions off, broken JSON gives a discarded value, which is no object. A missing
    // "cwd" falls back to null and fails the string test, so both members are required.
    if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
        !message.value("cwd", Json()).is_string())
        return std::nullopt;
    Launch launch;
    for (const auto &arg : message["args"]) {
        if (!arg.is_string())
            return std::nullopt;
        launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = message["cwd"].get<std::string>();
    return launch;
}

}  // namespace framework::single_instance::detail
