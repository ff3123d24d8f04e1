#pragma once

#include "engine/background_tasks.hpp"
#include "engine/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fernwick::server {

// Writes one streamed answer on a blocking socket; the body ends when the connection closes.
class StreamWriter {
public:
    explicit StreamWriter(int fd) : m_fd{fd} {}
    // `extra_headers` are whole header lines, each ending in "\r\n".
    bool start(int status, const std::string &content_type, const std::string &extra_headers = {});
    bool write(const std::string &data);

private:
    int m_fd;
};

// A small blocking HTTP server for the local chat-completions service: one thread per request,
// loopback only, Host header checked, answers closed after one response.
class ModelServer {
public:
    using Handler = std::function<void(const std::string &method, const std::string &path, const std::string &body,
                                       StreamWriter &writer)>;
    static constexpr std::size_t max_body = 16 * 1024 * 1024;

    explicit ModelServer(Handler handler);
    ~ModelServer();

    Result<std::uint16_t> start(const std::string &host, std::uint16_t port);
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Handler m_handler;
    int m_listen_fd{-1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    // One task per connection; `stop` shuts their sockets and joins them.
    std::mutex m_clients_mutex;
    std::set<int> m_clients;
    BackgroundTasks m_connections;
};

}  // namespace fernwick::server
