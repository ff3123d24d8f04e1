// A model that repeats the very same tool call is asked about before it goes on.
#include "engine/sessions.hpp"

namespace fernwick {
namespace {

constexpr std::size_t doom_loop_threshold = 3;

}  // namespace

Result<Ok> SessionEngine::check_doom_loop(const records::SessionInfo &session, const std::shared_ptr<Run> &run,
                                          const std::string &agent, const std::vector<std::string> &recent_calls,
                                          const std::string &tool, const nlohmann::json &input)
{
    if (recent_calls.size() < doom_loop_threshold)
        return Ok{};
    const auto &last = recent_calls.back();
    for (std::size_t i = recent_calls.size() - doom_loop_threshold; i < recent_calls.size(); ++i)
        if (recent_calls[i] != last)
            return Ok{};
    return ask_permission(session, run, "", "", "doom_loop", {tool}, {{"tool", tool}, {"input", input}}, agent);
}

}  // namespace fernwick
