#pragma once

#include "server/server_context.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fernwick::server {

// Accepts connections on one loopback address and runs them on its own threads.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    explicit Listener(std::shared_ptr<ServerContext> context);
    ~Listener();

    // Binds and starts accepting; the host must be a loopback address. Returns the bound port.
    Result<std::uint16_t> start(const std::string &host, std::uint16_t port, unsigned threads);
    void stop();
    void wait();

private:
    void accept();

    std::shared_ptr<ServerContext> m_context;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::vector<std::thread> m_threads;
};

}  // namespace fernwick::server
