// The hosted speech service (/speech): transcription gives a fixed text, tidying a fixed answer.
#include "multipart.hpp"
#include "secrets.hpp"
#include "services.hpp"
#include "text.hpp"

namespace online_services {
namespace {

// The type defaults to the one for malformed requests; the failed key check passes its own. The
// code field is present but null.
Response speech_error(int status, const std::string &message, const std::string &type = "invalid_request_error")
{
    return json_response(status, {{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}});
}

}  // namespace

Response Services::speech_route(const Request &request, const std::string &rest)
{
    // Both routes must match exactly. Route and method are checked before the key, so a wrong path
    // gives 404 and a wrong method 405 even without authorization.
    const bool transcription = rest == "/v1/audio/transcriptions";
    const bool completion = rest == "/v1/chat/completions";
    if (!transcription && !completion)
        return speech_error(404, "No such route: " + request.method + " " + request.path);
    if (request.method != "POST")
        return speech_error(405, "Method " + request.method + " is not allowed on " + request.path);

    const std::string authorization = request.header("authorization");
    // The scheme is matched with its exact case and one space, 7 characters in all. Any other
    // header, or none, leaves the key empty.
    const std::string key = authorization.rfind("Bearer ", 0) == 0 ? trim(authorization.substr(7)) : std::string{};
    // An empty key is refused in every case. When no speech_key is configured, any non-empty key
    // is accepted; otherwise it must equal the configured one.
    if (key.empty() || (!m_options.speech_key.empty() && !equal_constant_time(key, m_options.speech_key)))
        return speech_error(401, "Invalid token", "authentication_error");

    if (transcription) {
        auto parts = parse_multipart(request.header("content-type"), request.body);
        if (!parts)
            return speech_error(400, "The request must be multipart/form-data with a file field");
        // Points into parts, which must outlive it. The loop does not stop at a match, so with
        // several parts named "file" the last one counts.
        const FormPart *file = nullptr;
        for (const auto &part : *parts)
            if (part.name == "file")
                file = &part;
        if (!file)
            return speech_error(400, "The form has no file field");
        if (file->data.empty())
            return speech_error(400, "The uploaded audio file is empty");
        // The audio is never decoded: only its size and name reach the log, and the answer is the
        // configured text whatever was uploaded.
        m_log("speech: transcribed " + std::to_string(file->data.size()) + " bytes of " + (file->filename.empty() ? "audio" : file->filename));
        return json_response(200, {{"text", m_options.speech_text}});
    }

    auto body = parse_json_object(request.body);
    if (!body)
        return speech_error(400, "The request body must be a JSON object");
    // Only the presence of a non-empty list is required; its elements are not looked at.
    const auto messages = body->find("messages");
    if (messages == body->end() || !messages->is_array() || messages->empty())
        return speech_error(400, "messages must be a non-empty list");
    const std::string model = string_field(*body, "model");
    return json_response(200, {{"id", "chatcmpl-" + random_text(24, "abcdefghijklmnopqrstuvwxyz0123456789")},
                               {"object", "chat.completion"},
                               {"created", now()},
                               {"model", model.empty() ? "speech-tidy" : model},
                               {"choices",
                                Json::array({{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", m_options.speech_tidied}}},
                                              {"finish_reason", "stop"}}})},
                               {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}}}});
}

}  // namespace online_services
