/*
 * Reads typed query parameters and explains which field of a request body has the wrong type. For
 * a body, the given reader is run again on changed copies: fields are removed one at a time until
 * the reader stops failing, which leads down to the field at fault. The reader is then run on that
 * field alone, and its message is reworded for the client. The query readers return an empty
 * optional for a missing parameter and an error for a malformed one.
 */
#include "routes/helpers.hpp"

#include <regex>
#include <variant>
#include <vector>

namespace fernwick::routes {
namespace {

// A step from a JSON value to one inside it: a key of an object or a place in a list.
using Step = std::variant<std::string, std::size_t>;

// A container with more entries than this is named as a whole (each try copies the body).
constexpr std::size_t max_tries = 64;

// The body with only the way to `path` left in it, so reading it fails for that field alone.
nlohmann::json only_path(const nlohmann::json &node, const std::vector<Step> &path, std::size_t depth = 0)
{
    // For the path parts, 2, text the result is {"parts": [{"text": ...}]}. The list keeps one
    // item, so its index becomes 0, and the place must be named from `path` and not from the
    // reader's message.
    if (depth == path.size())
        return node;
    if (const auto *key = std::get_if<std::string>(&path[depth]))
        return nlohmann::json::object({{*key, only_path(node.at(*key), path, depth + 1)}});
    return nlohmann::json::array({only_path(node.at(std::get<std::size_t>(path[depth])), path, depth + 1)});
}

template <typename Json>
Json &at_path(Json &node, const std::vector<Step> &path)
{
    auto *at = &node;
    for (const auto &step : path)
        at = std::holds_alternative<std::string>(step) ? &at->at(std::get<std::string>(step))
                                                       : &at->at(std::get<std::size_t>(step));
    return *at;
}

// The deepest field under `path` whose removal makes the body readable; `path` itself when none is.
std::vector<Step> culprit(const nlohmann::json &body, std::vector<Step> path, const BodyReader &read)
{
    // A scalar has nothing to remove, so the search ends there.
    const auto &node = at_path(body, path);
    if (!node.is_structured() || node.size() > max_tries)
        return path;
    std::vector<Step> children;
    if (node.is_object())
        for (auto it = node.begin(); it != node.end(); ++it)
            children.emplace_back(it.key());
    else
        for (std::size_t index = 0; index < node.size(); ++index)
            children.emplace_back(index);
    for (const auto &child : children) {
        // Each try starts from a fresh copy, so only one child is missing at a time.
        auto without = body;
        auto &parent = at_path(without, path);
        if (const auto *key = std::get_if<std::string>(&child))
            parent.erase(*key);
        else
            parent.erase(std::get<std::size_t>(child));
        // The reader returns a message on failure, so a value here means the body is still
        // unreadable without this child. With two bad fields side by side no single removal helps,
        // and their container is named instead.
        if (read(without))
            continue;
        path.push_back(child);
        return culprit(body, std::move(path), read);
    }
    return path;
}

// Keys are joined by dots and indexes put in brackets, as in parts[2].text.
std::string path_text(const std::vector<Step> &path)
{
    std::string text;
    for (const auto &step : path) {
        if (const auto *key = std::get_if<std::string>(&step))
            text += (text.empty() ? "" : ".") + *key;
        else
            text += "[" + std::to_string(std::get<std::size_t>(step)) + "]";
    }
    return text;
}

std::string kind_text(const std::string &kind)
{
    if (kind == "array")
        return "a list";
    if (kind == "object")
        return "an object";
    if (kind == "null")
        return "null";
    return "a " + kind;
}

}  // namespace

ApiError wrong_field(const nlohmann::json &body, const BodyReader &read)
{
    const auto path = culprit(body, {}, read);
    if (path.empty())
        return bad_request("A field of the request body has the wrong type");
    // If the narrowed body gives no message, the reason is empty, neither pattern matches and the
    // general wording is used.
    const auto reason = read(only_path(body, path)).value_or("");
    static const std::regex wrong_type{R"(type must be (\w+), but is (\w+))"};
    static const std::regex not_object{R"(cannot use \w+\(\) with (\w+))"};
    std::smatch match;
    std::string must;
    // "type must be string, but is number" becomes "must be a string, not a number".
    if (std::regex_search(reason, match, wrong_type))
        must = "must be " + kind_text(match[1]) + ", not " + kind_text(match[2]);
    else if (std::regex_search(reason, match, not_object))
        must = "must be an object, not " + kind_text(match[1]);
    else
        must = "has the wrong type";
    return bad_request("Field `" + path_text(path) + "` " + must);
}

Result<std::optional<bool>> query_flag(const Request &request, const std::string &name)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<bool>{};
    if (*value == "true" || *value == "1")
        return std::optional<bool>{true};
    if (*value == "false" || *value == "0")
        return std::optional<bool>{false};
    return bad_request("Query `" + name + "` must be true or false");
}

Result<std::optional<std::size_t>> query_count(const Request &request, const std::string &name, std::size_t max)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<std::size_t>{};
    // Nine digits at most keep std::stoul in range. Larger counts are lowered and not refused:
    // 5000 with a maximum of 1000 gives 1000.
    if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
        return bad_request("Query `" + name + "` must be a whole number");
    return std::optional<std::size_t>{std::min<std::size_t>(std::stoul(*value), max)};
}

Result<std::optional<double>> query_number(const Request &request, const std::string &name)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<double>{};
    try {
        std::size_t used = 0;
        // std::stod stops at the first character it cannot use, so "1.5x" uses 3 of 4 and is
        // refused. The throw joins stod's own exceptions in the one handler below.
        const double number = std::stod(*value, &used);
        if (used != value->size())
            throw std::invalid_argument{"trailing"};
        return std::optional<double>{number};
    } catch (const std::exception &) {
        return bad_request("Query `" + name + "` must be a number");
    }
}

}  // namespace fernwick::routes
