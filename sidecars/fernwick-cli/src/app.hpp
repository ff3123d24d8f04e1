#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fernwick {

struct ServeOptions {
    std::string hostname{"127.0.0.1"};
    std::uint16_t port{4096};
    // Without FERNWICK_SERVER_PASSWORD the server refuses to start unless this is set.
    bool insecure_no_password{false};
};

struct ModelServiceOptions {
    std::string hostname{"127.0.0.1"};
    std::uint16_t port{0};
    std::optional<std::string> script;
};

// Each runs until SIGTERM or SIGINT and returns the process exit status.
int serve(const ServeOptions &options);
int serve_model(const ModelServiceOptions &options);
int print_config();

}  // namespace fernwick
