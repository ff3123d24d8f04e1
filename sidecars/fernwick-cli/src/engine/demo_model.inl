#pragma once

#include <chrono>
#include <thread>

namespace fernwick {

template <typename Write>
void LocalModel::stream(const ModelReply &reply, const std::string &model, Write &&write)
{
    auto pause = [&] {
        if (reply.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    };
    auto send = [&](const nlohmann::json &chunk) { return write("data: " + chunk.dump() + "\n\n"); };
    auto pieces = [&](const std::string &text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.size(), at + std::max<std::size_t>(1, reply.chunk));
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            out.push_back(text.substr(at, end - at));
            at = end;
        }
        return out;
    };
    for (const auto &piece : pieces(reply.reasoning)) {
        if (!send(reply_chunk(model, {{"reasoning_content", piece}}, nullptr)))
            return;
        pause();
    }
    for (const auto &piece : pieces(reply.content)) {
        if (!send(reply_chunk(model, {{"content", piece}}, nullptr)))
            return;
        pause();
    }
    if (reply.drop)
        return;
    std::size_t index = 0;
    for (const auto &call : reply.tool_calls) {
        const std::string id = "call_" + std::to_string(index) + "_" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
        const std::string arguments =
            call.contains("arguments")
                ? (call["arguments"].is_string() ? call["arguments"].get<std::string>() : call["arguments"].dump())
                : "{}";
        send(reply_chunk(model,
                         {{"tool_calls",
                           {{{"index", index},
                             {"id", id},
                             {"type", "function"},
                             {"function", {{"name", call.value("name", "")}, {"arguments", ""}}}}}}},
                         nullptr));
        for (const auto &piece : pieces(arguments)) {
            if (!send(reply_chunk(model, {{"tool_calls", {{{"index", index}, {"function", {{"arguments", piece}}}}}}},
                                  nullptr)))
                return;
            pause();
        }
        ++index;
    }
    send(reply_chunk(model, nlohmann::json::object(), reply.tool_calls.empty() ? "stop" : "tool_calls"));
    nlohmann::json figures = {{"prompt_tokens", 10},
                              {"completion_tokens", static_cast<int>(reply.content.size() / 4 + 1)},
                              {"total_tokens", 0}};
    if (reply.usage.is_object()) {
        // Scripted figures in the provider's own form: reasoning and cache tokens in their detail objects.
        const auto &u = reply.usage;
        const long input = u.value("input", u.value("prompt_tokens", 0L));
        const long output = u.value("output", u.value("completion_tokens", 0L));
        figures = {
            {"prompt_tokens", input},
            {"completion_tokens", output},
            {"total_tokens", input + output},
            {"completion_tokens_details", {{"reasoning_tokens", u.value("reasoning", 0L)}}},
            {"prompt_tokens_details",
             {{"cached_tokens", u.value("cache_read", 0L)}, {"cache_write_tokens", u.value("cache_write", 0L)}}}};
    }
    nlohmann::json usage = {{"id", "chatcmpl-local"},
                            {"object", "chat.completion.chunk"},
                            {"model", model},
                            {"choices", nlohmann::json::array()},
                            {"usage", figures}};
    send(usage);
    write("data: [DONE]\n\n");
}

}  // namespace fernwick
