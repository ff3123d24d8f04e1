/*
 * Turns requests on a session's messages into calls on the session engine: listing, reading,
 * editing parts, and starting prompts, shell commands and named commands. Prompt bodies pass
 * through a typed read and then `prompt_input`, which the command route also uses after building a
 * prompt of its own. Turns that answer with their result go through `turn_reply`, so the handler
 * returns before the turn is done; `prompt_async` answers once the turn is accepted. The handlers
 * hold references to the services, which must outlive the router.
 */
#include "engine/services.hpp"
#include "engine/skills.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <memory>
#include <sstream>

namespace fernwick::routes {
namespace {

// About this much of a session's listing is read at a time and sent as one chunk.
constexpr std::size_t listing_piece_bytes = 1024 * 1024;

// Joins the folder and session id of the request with the body's fields. `parts` must be present,
// though an empty list passes here; a `model` with one of its two ids missing is refused, and an
// empty `agent` counts as none given.
Result<PromptInput> prompt_input(const Request &request, const bodies::Prompt &body)
{
    PromptInput input;
    input.directory = request.directory;
    input.session_id = request.param("sessionID");
    input.message_id = body.messageID;
    if (body.model) {
        if (!body.model->providerID || !body.model->modelID)
            return bad_request("Field `model` must be {providerID, modelID}");
        input.model = ModelChoice{*body.model->providerID, *body.model->modelID};
    }
    if (body.agent && !body.agent->empty())
        input.agent = *body.agent;
    input.system = body.system;
    input.variant = body.variant;
    input.no_reply = body.noReply.value_or(false);
    if (body.tools)
        input.tools = *body.tools;
    if (!body.parts)
        return bad_request("Field `parts` must be a list");
    input.parts = *body.parts;
    return input;
}

// Splits at the first slash, so "a/b/c" gives provider "a" and model "b/c". Text with no slash, or
// with nothing before or after it, such as "/b" or "a/", gives no model.
std::optional<ModelChoice> model_text(const std::string &text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size())
        return std::nullopt;
    return ModelChoice{text.substr(0, slash), text.substr(slash + 1)};
}

// Fills `$1`, `$2` and so on with the whitespace-separated words of `arguments`, then `$ARGUMENTS`
// with the whole text. Template "Review $1" with "a.cpp b.cpp" becomes "Review a.cpp", and as
// `$ARGUMENTS` does not occur, a blank line and "a.cpp b.cpp" follow.
std::string fill_template(std::string text, const std::string &arguments)
{
    std::vector<std::string> words;
    std::istringstream split{arguments};
    for (std::string word; split >> word;)
        words.push_back(word);
    // Counts down so that `$12` is filled before `$1`, which would otherwise match its first two
    // characters.
    for (std::size_t i = words.size(); i > 0; --i) {
        const std::string marker = "$" + std::to_string(i);
        // The search resumes after the inserted word, so a word that is itself `$1` cannot loop
        // forever.
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + words[i - 1].size()))
            text.replace(at, marker.size(), words[i - 1]);
    }
    const std::string marker = "$ARGUMENTS";
    bool used = false;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + arguments.size())) {
        text.replace(at, marker.size(), arguments);
        used = true;
    }
    if (!used && !arguments.empty())
        text += "\n\n" + arguments;
    return text;
}

}  // namespace

void add_message_routes(Router &router, Services &services)
{
    auto &sessions = *services.sessions;

    router.add("GET", "/session/{sessionID}/message", [&sessions](Request &request) {
        auto limit = query_count(request, "limit", 1000000);
        if (!limit)
            return error(limit.error());
        auto cursor = sessions.listing(request.param("sessionID"), *limit);
        if (!cursor)
            return error(cursor.error());
        // A listing that fits one piece goes out whole; a longer one is sent as it is read, so
        // neither the engine nor the store holds all of it at once.
        Response response;
        // The first piece is read before anything is sent, so a failure here can still be an
        // ordinary error response.
        if (auto read = sessions.listing_piece(*cursor, listing_piece_bytes, response.body); !read)
            return error(read.error());
        // The cursor is shared state behind a pointer: each call continues where the last one
        // stopped, starting after the piece already in `body`. The result is true while more
        // remains.
        if (!cursor->done)
            response.stream = [&sessions, cursor = std::make_shared<ListingCursor>(std::move(*cursor))](
                                  std::string &out) -> Result<bool> {
                if (auto read = sessions.listing_piece(*cursor, listing_piece_bytes, out); !read)
                    return read.error();
                return !cursor->done;
            };
        return response;
    });

    router.add("POST", "/session/{sessionID}/message", [&sessions](Request &request) {
        auto body = parse_body<bodies::Prompt>(request, false);
        if (!body)
            return error(body.error());
        auto input = prompt_input(request, *body);
        if (!input)
            return error(input.error());
        // The lambda is mutable because it gives `input` away, so it can serve just one run.
        return turn_reply([&sessions, input = std::move(*input)](SessionEngine::Done done) mutable {
            return sessions.prompt_later(std::move(input), std::move(done));
        });
    });

    router.add("POST", "/session/{sessionID}/prompt_async", [&sessions](Request &request) {
        auto body = parse_body<bodies::Prompt>(request, false);
        if (!body)
            return error(body.error());
        auto input = prompt_input(request, *body);
        if (!input)
            return error(input.error());
        // Nothing waits for the turn here: an error in starting it is reported, and success is an
        // empty 204 with no content type.
        auto started = sessions.prompt_async(std::move(*input));
        if (!started)
            return error(started.error());
        Response accepted;
        accepted.status = 204;
        accepted.content_type.clear();
        return accepted;
    });

    router.add("GET", "/session/{sessionID}/message/{messageID}", [&sessions](Request &request) {
        return json_or_error(sessions.message(request.param("sessionID"), request.param("messageID")));
    });

    router.add("DELETE", "/session/{sessionID}/message/{messageID}/part/{partID}", [&sessions](Request &request) {
        return ok_or_error(
            sessions.delete_part(request.param("sessionID"), request.param("messageID"), request.param("partID")));
    });

    router.add("PATCH", "/session/{sessionID}/message/{messageID}/part/{partID}", [&sessions](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto part = read_body<records::Part>(*body);
        if (!part)
            return error(part.error());
        // The typed read comes first because this move takes the contents of `body`; the raw JSON
        // travels with the part as `stored`.
        part->stored = std::move(*body);
        return json_or_error(sessions.update_part(request.param("sessionID"), request.param("messageID"),
                                                  request.param("partID"), std::move(*part)));
    });

    router.add("POST", "/session/{sessionID}/shell", [&sessions](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto command = required_string(*body, "command");
        if (!command)
            return error(command.error());
        auto agent = optional_string(*body, "agent");
        if (!agent)
            return error(agent.error());
        std::optional<ModelChoice> model;
        // A null `model` counts as absent; anything else needs both ids as strings.
        if (body->contains("model") && !(*body)["model"].is_null()) {
            const auto &given = (*body)["model"];
            if (!given.is_object() || !given.contains("providerID") || !given["providerID"].is_string() ||
                !given.contains("modelID") || !given["modelID"].is_string())
                return error(bad_request("Field `model` must be {providerID, modelID}"));
            model = ModelChoice{given["providerID"], given["modelID"]};
        }
        // What the turn needs is copied in, since the lambda can run after this handler's locals
        // are gone. A missing agent becomes `build`.
        return turn_reply([&sessions, id = request.param("sessionID"), command = *command,
                           agent = agent->value_or("build"), model](SessionEngine::Done done) {
            return sessions.shell_later(id, command, agent, model, std::move(done));
        });
    });

    router.add("POST", "/session/{sessionID}/command", [&services](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto name = required_string(*body, "command");
        if (!name)
            return error(name.error());
        auto arguments = optional_string(*body, "arguments");
        if (!arguments)
            return error(arguments.error());
        auto model = optional_string(*body, "model");
        if (!model)
            return error(model.error());
        std::string text;
        // Configured commands win over skills of the same name; an entry that is not an object is
        // passed over and the skill lookup still runs.
        const auto commands = services.config.config().value("command", nlohmann::json::object());
        if (commands.is_object() && commands.contains(*name) && commands[*name].is_object()) {
            text = fill_template(commands[*name].value("template", ""), arguments->value_or(""));
        } else if (auto skill = skills::find(*name)) {
            text = skill->encrypted
                       ? "Use the installed skill \"" + skill->name + "\" (in " + skill->location + ") for this task."
                       : skill->body;
            text = fill_template(text, arguments->value_or(""));
        } else {
            return error(404, "CommandNotFoundError", "No command or skill named " + *name);
        }
        // Built as a prompt body so that the copied fields get the same type checks as a posted
        // prompt. The filled text comes first, and parts from the request follow it.
        nlohmann::json prompt = {{"parts", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}};
        for (const char *field : {"messageID", "agent", "variant"})
            if (body->contains(field))
                prompt[field] = (*body)[field];
        if (body->contains("parts") && (*body)["parts"].is_array())
            for (const auto &part : (*body)["parts"])
                prompt["parts"].push_back(part);
        auto read = read_body<bodies::Prompt>(prompt);
        if (!read)
            return error(read.error());
        auto input = prompt_input(request, *read);
        if (!input)
            return error(input.error());
        // `model` is text here, not an object, so it is left out of the copied fields and set
        // afterwards. Text that `model_text` cannot split leaves the model unset.
        if (*model)
            input->model = model_text(**model);
        return turn_reply([&services, input = std::move(*input)](SessionEngine::Done done) mutable {
            return services.sessions->prompt_later(std::move(input), std::move(done));
        });
    });
}

}  // namespace fernwick::routes
