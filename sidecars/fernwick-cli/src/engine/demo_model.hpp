#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fernwick {

// One answer of the local model: optional reasoning, text, tool calls, or an error; streamed in
// pieces of `chunk` characters with `delay_ms` between them.
struct ModelReply {
    std::string reasoning;
    std::string content;
    nlohmann::json tool_calls = nlohmann::json::array();  // [{name, arguments}]
    int error_status{0};
    std::string error_message;
    std::string error_code;  // the error's `code`, such as "context_length_exceeded"
    int retry_after_ms{-1};  // sent as the "retry-after-ms" header of an error answer when set
    nlohmann::json usage;    // figures reported after the reply; null for the built-in estimate
    int delay_ms{0};
    std::size_t chunk{12};
    bool drop{false};  // end the stream without finishing it
};

// The local chat-completions model: a script of replies given in order (a fixture file holding
// {"replies": [...]}) or, without a script, a small honest demo that answers in Markdown and uses
// the tools when the prompt plainly asks to list, read, run, write or ask.
class LocalModel {
public:
    static Result<std::shared_ptr<LocalModel>> from_script(const std::filesystem::path &file);
    static std::shared_ptr<LocalModel> demo();

    ModelReply reply(const nlohmann::json &request);
    // The most recent request bodies received, oldest first (for tests that check what was sent).
    nlohmann::json requests();

    // The reply as a chat-completions event stream, one piece at a time.
    template <typename Write>
    static void stream(const ModelReply &reply, const std::string &model, Write &&write);

private:
    std::optional<nlohmann::json> m_script;
    std::size_t m_next{0};
    std::size_t m_repeated{0};
    nlohmann::json m_requests = nlohmann::json::array();
    std::mutex m_mutex;
};

nlohmann::json reply_chunk(const std::string &model, const nlohmann::json &delta, const nlohmann::json &finish_reason);
ModelReply demo_reply(const nlohmann::json &request);
ModelReply reply_from_json(const nlohmann::json &entry);

}  // namespace fernwick

#include "engine/demo_model.inl"
