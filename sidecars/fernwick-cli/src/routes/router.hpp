#pragma once

#include "engine/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fernwick::routes {

struct Request {
    std::string method;
    std::string target;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::map<std::string, std::string> params;  // from the path template
    std::string directory;                      // the project folder of the request, resolved

    std::optional<std::string> query_value(const std::string &name) const;
    std::vector<std::string> query_values(const std::string &name) const;
    std::string header(const std::string &name) const;
    const std::string &param(const std::string &name) const { return params.at(name); }
};

enum class Kind { Plain, EventStream, DirectoryEventStream };

struct Response;
// Delivers an answer that comes later; callable once, from any thread.
using Reply = std::function<void(Response)>;

struct Response {
    unsigned status{200};
    std::string content_type{"application/json"};
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Kind kind{Kind::Plain};
    // When set, the answer is not this one: the server calls `later` with a Reply and sends
    // what it is given, without a thread waiting meanwhile (a turn answers when it ends).
    std::function<void(Reply)> later;
    // When set, `body` is the answer's first piece and the rest goes out as it is made, in chunks:
    // each call appends the next piece to its argument and says whether more follow; a failure
    // leaves the answer unfinished. Called on a worker, one call at a time.
    std::function<Result<bool>(std::string &)> stream;
};

Response deferred(std::function<void(Reply)> start);

Response json(const nlohmann::json &value, unsigned status = 200);
Response error(const ApiError &error);
Response error(unsigned status, std::string name, std::string message);

// Parses the body as a JSON object. An empty body counts as {} when `allow_empty` holds.
Result<nlohmann::json> body_object(const Request &request, bool allow_empty = true);

// Field readers that name the field in their error.
Result<std::optional<std::string>> optional_string(const nlohmann::json &object, const std::string &field);
Result<std::string> required_string(const nlohmann::json &object, const std::string &field);

using Handler = std::function<Response(Request &)>;

enum class Scope { Directory, Global };

// Quick routes (health, Stop, answers to prompts) run on workers of their own, so they are answered
// however long the other routes take.
enum class Lane { Work, Quick };

// Maps method and path templates ("/session/{sessionID}/message") to handlers. Routes of the
// Directory scope get `Request::directory` resolved from the header or query first.
class Router {
public:
    void add(std::string method, std::string pattern, Handler handler, Scope scope = Scope::Directory,
             Lane lane = Lane::Work);
    Response handle(Request &request) const;
    // The lane of the route that would handle the request (Work when none does).
    Lane lane(const Request &request) const;
    // True when some route has this path (used to answer 405 against 404).
    bool knows_path(const std::string &path) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
        Scope scope;
        Lane lane;
    };
    // The route for the request: the one with the most literal segments among those that match.
    const Route *find(const Request &request, std::map<std::string, std::string> &params, bool &path_known) const;
    static bool match(const Route &route, const std::vector<std::string> &segments,
                      std::map<std::string, std::string> &params);
    std::vector<Route> m_routes;
};

std::vector<std::string> split_path(const std::string &path);
std::string percent_decode(const std::string &text, bool plus_is_space);
// The folder named by x-fernwick-directory (URI-encoded when not ASCII) or the `directory` query.
Result<std::string> resolve_directory(const Request &request);

}  // namespace fernwick::routes
