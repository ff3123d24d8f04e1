/*
 * Maps the HTTP operations on sessions to the session engine. A typical handler reads its query or
 * body, returns the first error it meets, and then turns the engine's Result into JSON or an
 * error. Summarize and init start work that ends later, so they hand back a response whose answer
 * is delivered through a callback. The lambdas hold references into Services, which has to outlive
 * the router.
 */
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {

void add_session_routes(Router &router, Services &services)
{
    auto &sessions = *services.sessions;

    router.add("GET", "/session", [&sessions](Request &request) {
        auto roots = query_flag(request, "roots");
        if (!roots)
            return error(roots.error());
        auto start = query_number(request, "start");
        if (!start)
            return error(start.error());
        auto limit = query_count(request, "limit", 100000);
        if (!limit)
            return error(limit.error());
        // An absent `roots` means false and an absent `search` an empty string, while start and
        // limit go to the engine as they were read.
        SessionQuery query;
        query.directory = request.directory;
        query.roots_only = roots->value_or(false);
        query.start = *start;
        query.search = request.query_value("search").value_or("");
        query.limit = *limit;
        return json(sessions.list(query));
    });

    router.add("POST", "/session", [&sessions](Request &request) {
        auto body = parse_body<bodies::SessionCreate>(request);
        if (!body)
            return error(body.error());
        return json_or_error(sessions.create(request.directory, *body));
    });

    router.add("GET", "/session/status",
               [&sessions](Request &request) { return json(sessions.status(request.directory)); });

    router.add("GET", "/session/{sessionID}",
               [&sessions](Request &request) { return json_or_error(sessions.get(request.param("sessionID"))); });

    router.add("DELETE", "/session/{sessionID}",
               [&sessions](Request &request) { return ok_or_error(sessions.remove(request.param("sessionID"))); });

    router.add("PATCH", "/session/{sessionID}", [&sessions](Request &request) {
        auto body = parse_body<bodies::SessionUpdate>(request);
        if (!body)
            return error(body.error());
        return json_or_error(sessions.update(request.param("sessionID"), *body));
    });

    router.add("GET", "/session/{sessionID}/children", [&services](Request &request) {
        // Fetched only so that an unknown session answers with its own error; the children query
        // below is then run for a session known to exist.
        auto session = services.sessions->get(request.param("sessionID"));
        if (!session)
            return error(session.error());
        return json(services.database->children(request.param("sessionID")));
    });

    router.add("GET", "/session/{sessionID}/todo",
               [&sessions](Request &request) { return json_or_error(sessions.todos(request.param("sessionID"))); });

    router.add("POST", "/session/{sessionID}/fork", [&sessions](Request &request) {
        // An empty body is fine here: it parses as {}, and the engine then gets no message id.
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        auto message_id = optional_string(*body, "messageID");
        if (!message_id)
            return error(message_id.error());
        return json_or_error(sessions.fork(request.param("sessionID"), *message_id));
    });

    // Takes the Quick lane so that a stop request doesn't wait for a worker behind the long work
    // it is meant to end.
    router.add(
        "POST", "/session/{sessionID}/abort",
        [&sessions](Request &request) { return ok_or_error(sessions.abort(request.param("sessionID"))); },
        Scope::Directory, Lane::Quick);

    // Sharing and unsharing are one engine call; the flag, true here and false for DELETE, tells
    // them apart.
    router.add("POST", "/session/{sessionID}/share", [&services](Request &request) {
        return json_or_error(services.sessions->share(request.param("sessionID"), true, services.server_url));
    });
    router.add("DELETE", "/session/{sessionID}/share", [&services](Request &request) {
        return json_or_error(services.sessions->share(request.param("sessionID"), false, services.server_url));
    });
    // Global scope skips resolving a directory, which this handler doesn't use, so a shared
    // session can be read whatever folder the caller names or leaves out.
    router.add(
        "GET", "/share/{sessionID}",
        [&services](Request &request) {
            auto session = services.sessions->get(request.param("sessionID"));
            if (!session)
                return error(session.error());
            // The mere presence of `share` in the session's JSON marks it as shared. Without this
            // test, anyone with a session id could read its messages here.
            if (!session->contains("share"))
                return error(404, "NotFoundError", "The session is not shared");
            auto messages = services.sessions->messages(request.param("sessionID"), std::nullopt);
            return json({{"session", *session}, {"messages", *messages}});
        },
        Scope::Global);

    router.add("GET", "/session/{sessionID}/diff", [&sessions](Request &request) {
        return json_or_error(sessions.diff(request.param("sessionID"), request.query_value("messageID")));
    });

    router.add("POST", "/session/{sessionID}/summarize", [&sessions](Request &request) {
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        auto provider = optional_string(*body, "providerID");
        auto model = optional_string(*body, "modelID");
        if (!provider)
            return error(provider.error());
        if (!model)
            return error(model.error());
        // Null passes like an absent field, matching the string readers. Testing contains() first
        // matters, because operator[] on a mutable object would insert a missing key.
        if (body->contains("auto") && !(*body)["auto"].is_boolean() && !(*body)["auto"].is_null())
            return error(bad_request("Field `auto` must be a boolean"));
        std::optional<ModelChoice> choice;
        // A choice needs both ids. With `providerID` alone, for example, the request is still
        // accepted, but the choice stays empty and is passed to the engine that way.
        if (*provider && *model)
            choice = ModelChoice{**provider, **model};
        // The id is copied into the lambda, so it doesn't depend on the request still being alive
        // when the lambda runs.
        return turn_reply([&sessions, id = request.param("sessionID"), choice](SessionEngine::Done done) {
            return sessions.summarize_later(id, choice, std::move(done));
        });
    });

    router.add("POST", "/session/{sessionID}/revert", [&sessions](Request &request) {
        // Passing false refuses an empty body at once, since `messageID` is required anyway;
        // `partID` may be left out.
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto message_id = required_string(*body, "messageID");
        if (!message_id)
            return error(message_id.error());
        auto part_id = optional_string(*body, "partID");
        if (!part_id)
            return error(part_id.error());
        return json_or_error(sessions.revert(request.param("sessionID"), *message_id, *part_id));
    });

    router.add("POST", "/session/{sessionID}/unrevert",
               [&sessions](Request &request) { return json_or_error(sessions.unrevert(request.param("sessionID"))); });

    router.add("POST", "/session/{sessionID}/init", [&sessions](Request &request) {
        auto body = body_object(request);
        if (!body)
            return error(body.error());
        PromptInput input;
        input.directory = request.directory;
        input.session_id = request.param("sessionID");
        auto provider = optional_string(*body, "providerID");
        auto model = optional_string(*body, "modelID");
        // The model is set only when both ids were read as strings; otherwise input.model keeps
        // its default.
        if (provider && model && *provider && *model)
            input.model = ModelChoice{**provider, **model};
        input.parts = nlohmann::json::array({{{"type", "text"},
                                              {"text", "Look through this project and write an AGENTS.md at its root "
                                                       "describing how to build, test and work on it."}}});
        // The input moves into the deferred starter, which moves it on into the engine. The lambda
        // is mutable for that reason, and it can be run usefully only once, as a second run would
        // find the input moved from.
        return deferred([&sessions, input = std::move(input)](Reply reply) mutable {
            auto queued = sessions.prompt_later(std::move(input), [reply](Result<nlohmann::json> result) {
                // The client learns only whether the turn succeeded: the result's content is
                // dropped and true is sent in its place.
                reply(result ? json(true) : error(result.error()));
            });
            // Covers a prompt that was refused before it was queued. A Reply may be called only
            // once, so this relies on the engine not also running the callback when it returns an
            // error.
            if (!queued)
                reply(error(queued.error()));
        });
    });
}

}  // namespace fernwick::routes
