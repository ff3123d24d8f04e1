/*
 * Turns a request into a handler call and a result into a response. Router::add stores each
 * pattern already split into segments; Router::handle then splits the request path the same way,
 * picks the best route, fills in the path parameters, resolves the directory when the scope asks
 * for it, and only then runs the handler. Router::lane uses the same lookup, so the lane chosen
 * belongs to the route that will run. The body and field readers return a Result, so that a
 * handler can pass a client's mistake straight to error().
 */
#include "routes/router.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace fernwick::routes {
namespace fs = std::filesystem;

std::optional<std::string> Request::query_value(const std::string &name) const
{
    // When a name is repeated, the standard doesn't say which of its values a multimap's find
    // returns; a caller that cares about repeats needs query_values.
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> Request::query_values(const std::string &name) const
{
    std::vector<std::string> out;
    // Equal keys in a multimap keep their insertion order, so repeated values come out in the
    // order they were added.
    auto [first, last] = query.equal_range(name);
    for (auto it = first; it != last; ++it)
        out.push_back(it->second);
    return out;
}

std::string Request::header(const std::string &name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string{} : it->second;
}

Response json(const nlohmann::json &value, unsigned status)
{
    Response response;
    response.status = status;
    // The replace handler swaps invalid UTF-8 for the replacement character. The default handler
    // would throw instead, and text such as command output can hold any bytes.
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

Response deferred(std::function<void(Reply)> start)
{
    Response response;
    response.later = std::move(start);
    return response;
}

Response error(const ApiError &error)
{
    return json({{"name", error.name}, {"data", {{"message", error.message}}}}, error.status);
}

Response error(unsigned status, std::string name, std::string message)
{
    return error(ApiError{status, std::move(name), std::move(message)});
}

Result<nlohmann::json> body_object(const Request &request, bool allow_empty)
{
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (allow_empty)
            return nlohmann::json::object();
        return bad_request("The request needs a JSON body");
    }
    // With exceptions turned off, a syntax error gives a discarded value, which has to be tested
    // before anything else is asked of it.
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded())
        return bad_request("The request body is not valid JSON");
    if (!parsed.is_object())
        return bad_request("The request body must be a JSON object");
    return parsed;
}

Result<std::optional<std::string>> optional_string(const nlohmann::json &object, const std::string &field)
{
    auto it = object.find(field);
    // The Result carries a type error and the inner optional carries absence, so a caller checks
    // both. A null field counts as absent.
    if (it == object.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return bad_request("Field `" + field + "` must be a string");
    return std::optional<std::string>{it->get<std::string>()};
}

// Builds on optional_string, so null is refused like a missing field, but an empty string is
// accepted.
Result<std::string> required_string(const nlohmann::json &object, const std::string &field)
{
    auto value = optional_string(object, field);
    if (!value)
        return value.error();
    if (!*value)
        return bad_request("Field `" + field + "` is required");
    return **value;
}

// Empty pieces are dropped: "/session//abc/" gives "session" and "abc", and "/" gives no segments.
// Extra or trailing slashes thus don't affect matching.
std::vector<std::string> split_path(const std::string &path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            segments.push_back(path.substr(start, end - start));
        // For the last piece, end equals the path's size, so this moves start one past it and ends
        // the loop.
        start = end + 1;
    }
    return segments;
}

// Decodes in one pass: "a%20b" becomes "a b", while a malformed or cut-off escape such as "%zz" or
// "%4" is kept as it stands. An escaped percent sign isn't decoded twice.
std::string percent_decode(const std::string &text, bool plus_is_space)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string> resolve_directory(const Request &request)
{
    std::string directory = request.header("x-fernwick-directory");
    if (!directory.empty()) {
        // The client sends non-ASCII folders URI-encoded; a decoded form with non-ASCII bytes tells them apart.
        auto decoded = percent_decode(directory, false);
        bool non_ascii = false;
        for (unsigned char c : decoded)
            non_ascii = non_ascii || c >= 0x80;
        // An ASCII name is taken literally: "/tmp/a%20b" decodes to pure ASCII, so the raw text
        // stays and a folder really named that way is found.
        if (non_ascii)
            directory = decoded;
    } else if (auto query = request.query_value("directory")) {
        directory = *query;
    }
    std::error_code ec;
    // If the working directory can't be read, the string stays empty and the check for an absolute
    // path rejects it.
    if (directory.empty())
        directory = fs::current_path(ec).string();
    fs::path folder{directory};
    if (!folder.is_absolute())
        return bad_request("The directory must be an absolute path: " + directory);
    if (!fs::is_directory(folder, ec))
        return ApiError{404, "DirectoryNotFoundError", "No such directory: " + directory};
    // Gives one spelling per path, since the text is handed on as the request's directory:
    // "/a/b/../c/" becomes "/a/c". This works on the text alone and doesn't follow symbolic links.
    // The size test keeps "/" from becoming empty.
    auto text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

void Router::add(std::string method, std::string pattern, Handler handler, Scope scope, Lane lane)
{
    m_routes.push_back(Route{std::move(method), split_path(pattern), std::move(handler), scope, lane});
}

bool Router::match(const Route &route, const std::vector<std::string> &segments,
                   std::map<std::string, std::string> &params)
{
    if (route.segments.size() != segments.size())
        return false;
    // Collected apart from the output, so a route that fails on a later segment leaves the
    // caller's map untouched.
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &piece = route.segments[i];
        if (piece.size() > 2 && piece.front() == '{' && piece.back() == '}') {
            // Decoding after the split keeps an escaped slash inside its parameter: "a%2Fb"
            // arrives as "a/b" in one segment. Literal pieces are compared undecoded.
            found[piece.substr(1, piece.size() - 2)] = percent_decode(segments[i], false);
        } else if (piece != segments[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

bool Router::knows_path(const std::string &path) const
{
    const auto segments = split_path(path);
    std::map<std::string, std::string> params;
    for (const auto &route : m_routes)
        if (match(route, segments, params))
            return true;
    return false;
}

const Router::Route *Router::find(const Request &request, std::map<std::string, std::string> &best_params,
                                  bool &path_known) const
{
    const auto segments = split_path(request.path);
    // Literal routes win over templated ones ("/session/status" against "/session/{sessionID}").
    const Route *best = nullptr;
    // Starts below zero so that a route made only of parameters, with no literal segment, can
    // still be chosen.
    int best_literals = -1;
    path_known = false;
    for (const auto &route : m_routes) {
        std::map<std::string, std::string> params;
        if (!match(route, segments, params))
            continue;
        // Set before the method is compared, which lets handle() tell a wrong method (405) from an
        // unknown path (404).
        path_known = true;
        if (route.method != request.method)
            continue;
        // For "/session/status" the literal route scores 2 - 0 = 2 and "/session/{sessionID}"
        // scores 2 - 1 = 1. The strict comparison below leaves a tie with the route added first.
        // The count relies on a pattern not repeating a parameter name, as the map holds each name
        // once.
        const int literals = static_cast<int>(route.segments.size() - params.size());
        if (literals > best_literals) {
            best = &route;
            best_params = std::move(params);
            best_literals = literals;
        }
    }
    return best;
}

Lane Router::lane(const Request &request) const
{
    std::map<std::string, std::string> params;
    bool path_known = false;
    const auto *route = find(request, params, path_known);
    return route ? route->lane : Lane::Work;
}

Response Router::handle(Request &request) const
{
    std::map<std::string, std::string> best_params;
    bool path_known = false;
    const auto *best = find(request, best_params, path_known);
    if (!best) {
        if (path_known)
            return error(405, "MethodNotAllowedError", request.method + " is not allowed on " + request.path);
        return error(404, "NotFoundError", "No route for " + request.method + " " + request.path);
    }
    request.params = std::move(best_params);
    // A directory that can't be resolved ends the request here, so a handler of this scope can
    // rely on an absolute path to a folder that existed a moment ago.
    if (best->scope == Scope::Directory) {
        auto directory = resolve_directory(request);
        if (!directory)
            return error(directory.error());
        request.directory = *directory;
    }
    return best->handler(request);
}

}  // namespace fernwick::routes
