/*
 * Lets a client list the permission prompts and questions pending for its directory and answer
 * them through the session engine. The two lists run on the default Work lane, while the four
 * answering routes ask for the Quick lane, so an answer isn't held up by slower requests. The
 * handlers keep a reference to the session engine, which therefore has to outlive the router.
 */
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

namespace fernwick::routes {

void add_request_routes(Router &router, Services &services)
{
    auto &sessions = *services.sessions;

    router.add("GET", "/permission",
               [&sessions](Request &request) { return json(sessions.pending_permissions(request.directory)); });

    router.add(
        "POST", "/session/{sessionID}/permissions/{permissionID}",
        [&sessions](Request &request) {
            auto body = parse_body<bodies::PermissionResponse>(request, false);
            if (!body)
                return error(body.error());
            // The parsed field is an optional, so a body without it must be turned away before the
            // dereference below.
            if (!body->response)
                return error(bad_request("Field `response` is required"));
            return ok_or_error(sessions.respond_permission(request.param("sessionID"), request.param("permissionID"),
                                                           *body->response));
        },
        Scope::Directory, Lane::Quick);

    router.add(
        "POST", "/permission/{requestID}/reply",
        [&sessions](Request &request) {
            auto body = parse_body<bodies::PermissionReply>(request, false);
            if (!body)
                return error(body.error());
            if (!body->reply)
                return error(bad_request("Field `reply` is required"));
            // The path of this route carries no session, so an empty session id goes where the
            // route above passes the one from its path; the request id alone names the prompt.
            return ok_or_error(sessions.respond_permission("", request.param("requestID"), *body->reply));
        },
        Scope::Directory, Lane::Quick);

    router.add("GET", "/question",
               [&sessions](Request &request) { return json(sessions.pending_questions(request.directory)); });

    router.add(
        "POST", "/question/{requestID}/reply",
        [&sessions](Request &request) {
            auto body = parse_body<bodies::QuestionReply>(request, false);
            if (!body)
                return error(body.error());
            if (!body->answers)
                return error(bad_request("Field `answers` is required"));
            return ok_or_error(sessions.reply_question(request.param("requestID"), *body->answers));
        },
        Scope::Directory, Lane::Quick);

    router.add(
        "POST", "/question/{requestID}/reject",
        [&sessions](Request &request) { return ok_or_error(sessions.reject_question(request.param("requestID"))); },
        Scope::Directory, Lane::Quick);
}

}  // namespace fernwick::routes
