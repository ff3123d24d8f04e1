/*
 * Answers chat-completions requests over HTTP from a local model object. The returned handler
 * strips the query, matches method and path, and answers unknown routes with 404. A chat request
 * is parsed and handed to `reply`, whose result is sent as an error, one JSON body or an event
 * stream. On each path `start` comes before the writes, since status and headers precede the body.
 */
#include "routes/model_service.hpp"

namespace fernwick::routes {

server::ModelServer::Handler model_service_handler(std::shared_ptr<LocalModel> model)
{
    // The captured shared pointer keeps the model alive as long as the handler.
    return [model](const std::string &method, const std::string &path, const std::string &body,
                   server::StreamWriter &writer) {
        // Without a `?`, `find` gives npos and `substr` keeps the whole path.
        const auto route = path.substr(0, path.find('?'));
        if (method == "GET" && (route == "/v1/models" || route == "/models")) {
            writer.start(200, "application/json");
            writer.write(R"({"object":"list","data":[{"id":"demo","object":"model","owned_by":"velmor"}]})");
            return;
        }
        if (method == "GET" && (route == "/v1/requests" || route == "/requests")) {
            writer.start(200, "application/json");
            writer.write(model->requests().dump());
            return;
        }
        if (method != "POST" || (route != "/v1/chat/completions" && route != "/chat/completions")) {
            writer.start(404, "application/json");
            writer.write(R"({"error":{"message":"Not found"}})");
            return;
        }
        // Parsing with exceptions off turns malformed text into a discarded value, which is not an
        // object and so gets the 400 below.
        const auto request = nlohmann::json::parse(body, nullptr, false);
        if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array()) {
            writer.start(400, "application/json");
            writer.write(R"({"error":{"message":"The body needs a messages list"}})");
            return;
        }
        const auto reply = model->reply(request);
        if (reply.error_status != 0) {
            std::string headers;
            // A negative delay means no header, while 0 still sends one; 1500 gives
            // `retry-after-ms: 1500`, with the line ending included.
            if (reply.retry_after_ms >= 0)
                headers = "retry-after-ms: " + std::to_string(reply.retry_after_ms) + "\r\n";
            nlohmann::json error = {{"message", reply.error_message}, {"type", "scripted_error"}};
            if (!reply.error_code.empty())
                error["code"] = reply.error_code;
            writer.start(reply.error_status, "application/json", headers);
            writer.write(nlohmann::json{{"error", error}}.dump());
            return;
        }
        const std::string model_name = request.value("model", "demo");
        if (!request.value("stream", false)) {
            nlohmann::json message = {{"role", "assistant"}, {"content", reply.content}};
            nlohmann::json calls = nlohmann::json::array();
            std::size_t index = 0;
            // Ids count from `call_0` within one reply. `arguments` goes out as a string holding
            // JSON, as the chat-completions format expects, so missing arguments become "{}".
            for (const auto &call : reply.tool_calls)
                calls.push_back({{"id", "call_" + std::to_string(index++)},
                                 {"type", "function"},
                                 {"function",
                                  {{"name", call.value("name", "")},
                                   {"arguments", call.contains("arguments") ? call["arguments"].dump() : "{}"}}}});
            if (!calls.empty())
                message["tool_calls"] = calls;
            writer.start(200, "application/json");
            writer.write(nlohmann::json{
                {"id", "chatcmpl-local"},
                {"object", "chat.completion"},
                {"model", model_name},
                {"choices",
                 {{{"index", 0}, {"message", message}, {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}}}
                             .dump());
            return;
        }
        writer.start(200, "text/event-stream");
        // The result of each write goes back to `stream`, which can thus learn how the write went.
        LocalModel::stream(reply, model_name, [&writer](const std::string &data) { return writer.write(data); });
    };
}

}  // namespace fernwick::routes
