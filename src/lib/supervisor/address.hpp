#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Where the agent server is: the loopback test, the port choice and the engine's own
// configuration as printed by "debug config".
namespace velmor::supervisor {

// True for "localhost" (any ASCII case), 127.0.0.0/8 and [::1]. A text that is not a URL, or a URL
// without a host, is not loopback.
bool url_is_localhost(std::string_view url);

// The port in a `FERNWICK_PORT` value: an optional "+" and 1+ ASCII digits up to 65535.
std::optional<std::uint16_t> parse_port_variable(std::string_view value);

// `FERNWICK_PORT` when it reads as a port, else a free port the system hands out on 127.0.0.1.
framework::Result<std::uint32_t> get_sidecar_port();

// A free port the system hands out on 127.0.0.1.
framework::Result<std::uint32_t> free_loopback_port();

// True when a listener could take the port on 127.0.0.1 now.
bool loopback_port_free(std::uint32_t port);

struct ServerConfig {
    std::optional<std::string> hostname;
    std::optional<std::uint32_t> port;
};

struct EngineConfig {
    std::optional<ServerConfig> server;
};

// Reads the output of "debug config": one JSON document, only white space around it, valid UTF-8.
// Only `server` is looked at; a repeated field or a wrong type makes the whole record unreadable.
std::optional<EngineConfig> read_engine_config(std::string_view output);

// The custom server named by the engine's configuration, "http://host:port", or nothing when it
// has no port. Prints "server.port found in FW config: {}" to `out` when a port is there.
std::optional<std::string> get_server_url_from_config(const EngineConfig &config, std::ostream &out);

}  // namespace velmor::supervisor
