#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

// The channel between launches of one application: a lock file that the running instance holds
// and a Unix socket beside it where later launches hand over their arguments.
namespace framework::single_instance::detail {

// A launch message longer than this is refused (by the sender at once, by the listener as well).
inline constexpr std::size_t max_launch_bytes = 1 << 20;

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// The private folder for the channel: $XDG_RUNTIME_DIR, else a 0700 folder in /tmp named for
// the user. Fails when that folder is not ours alone.
Result<std::filesystem::path> channel_folder();

class Listener;

enum class Role { Primary, Secondary };

// Takes the instance lock in `folder` for `identifier`. The first launch gets a listener that
// calls `on_launch` (on its own thread) for every later launch; a later launch gets nothing
// and should call `hand_over`.
struct Claim {
    Role role{Role::Primary};
    std::shared_ptr<Listener> listener;
};
Result<Claim> claim(const std::filesystem::path &folder, const std::string &identifier,
                    std::function<void(Launch)> on_launch);

// Sends this launch to the running instance; succeeds once it has confirmed. One attempt.
// A launch over max_launch_bytes fails at once with ErrorCode::InvalidArgument.
Result<void> hand_over(const std::filesystem::path &folder, const std::string &identifier, const Launch &launch);

// Stops listening and removes the socket; the lock goes with the process.
void close(Listener &listener);

std::string encode(const Launch &launch);
std::optional<Launch> decode(std::string_view line);

}  // namespace framework::single_instance::detail
