/*
 * Turns the JSON arguments of the http commands into checked C++ values, and response heads and
 * body pieces back into JSON for the page. parse_fetch_args goes through url, method, headers and
 * body in that order, stops at the first bad one and tests the URL against the scopes last. A
 * refusal comes back as an Error that names the argument and the command, or as Denied for a URL
 * outside the scopes. The functions share no state.
 */
#include "fetch_args.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/base64.hpp"
#include "framework/invoke.hpp"

namespace framework::http {
namespace {

Error invalid(std::string_view key, std::string_view command, std::string_view reason)
{
    return Error{ErrorCode::InvalidArgument, invalid_args_text(key, command, reason)};
}

// RFC 9110 token characters, the only ones allowed in a method or a header name.
bool is_token(std::string_view text)
{
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    // all_of is true for an empty range, so emptiness is tested apart. The cast is needed because
    // isalnum is undefined for negative char values, such as the bytes of non-ASCII text.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

bool is_header_value(std::string_view text)
{
    // CR or LF would end the header line early and start another one; NUL would cut the line short
    // where it is passed on as a C string. An empty value passes.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Like the page's own fetch, the standard methods are sent in capitals whatever their case.
std::string normalize_method(std::string method)
{
    constexpr std::array standard{"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"};
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // "post" becomes "POST", while a method outside the list, such as "Purge", goes back with its
    // case unchanged.
    for (std::string_view known : standard)
        if (upper == known)
            return upper;
    return method;
}

// The client frames the message itself; a page value for these would contradict the body sent.
bool is_framing_header(std::string_view name)
{
    // Entries must be in lower case, since the name is lowered before the comparison.
    constexpr std::array framing{"connection", "content-length", "expect", "keep-alive", "te", "transfer-encoding", "upgrade"};
    std::string lower{name};
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(framing.begin(), framing.end(), lower) != framing.end();
}

// Null or absent headers give an empty list. One bad pair refuses the whole list; repeated names
// are kept, in the order given.
Result<HeaderList> parse_headers(const Json &value, std::string_view command)
{
    HeaderList headers;
    if (value.is_null())
        return headers;
    if (!value.is_array())
        return invalid("headers", command, "expected a list of [name, value] pairs");
    for (const auto &pair : value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return invalid("headers", command, "expected a list of [name, value] pairs");
        auto name = pair[0].get<std::string>();
        auto text = pair[1].get<std::string>();
        if (!is_token(name))
            return invalid("headers", command, "invalid header name " + name);
        if (!is_header_value(text))
            return invalid("headers", command, "invalid value for header " + name);
        // Framing headers are dropped without an error, but only after the checks above, so a
        // malformed one is still refused.
        if (!is_framing_header(name))
            headers.emplace_back(std::move(name), std::move(text));
    }
    return headers;
}

}  // namespace

std::string url_not_allowed_text(std::string_view url)
{
    return "url not allowed on the configured scope: " + std::string{url};
}

Result<FetchRequest> parse_fetch_args(const Json &args, const ResolvedScopes &scopes, std::string_view command)
{
    // contains is false when args is not an object, so the value calls below run on objects only.
    if (!args.contains("url") || !args["url"].is_string())
        return invalid("url", command, "expected a URL text");
    FetchRequest request;
    request.url = args["url"].get<std::string>();

    // The default applies only when the key is absent: an explicit null is not a string and is
    // refused.
    auto method = args.value("method", Json("GET"));
    if (!method.is_string() || !is_token(method.get<std::string>()))
        return invalid("method", command, "expected an HTTP method");
    request.method = normalize_method(method.get<std::string>());

    auto headers = parse_headers(args.value("headers", Json()), command);
    if (!headers)
        return headers.error();
    request.headers = std::move(*headers);

    auto body = args.value("body", Json());
    // An empty byte value still sets has_body, which keeps "a body of 0 bytes" apart from "no
    // body" (null or absent).
    if (body.is_binary()) {
        const auto &bytes = body.get_binary();
        request.body.assign(bytes.begin(), bytes.end());
        request.has_body = true;
    } else if (body.is_string()) {
        // For example, "AAH/" decodes to the three bytes 00 01 ff.
        auto bytes = base64::decode(body.get<std::string>());
        if (!bytes)
            return invalid("body", command, "expected base64 text");
        request.body = std::move(*bytes);
        request.has_body = true;
    } else if (!body.is_null()) {
        return invalid("body", command, "expected bytes, base64 text or null");
    }

    // Checked last, so malformed arguments are reported under their own key even when the URL is
    // out of scope as well.
    if (!url_in_scopes(scopes, request.url))
        return Error{ErrorCode::Denied, url_not_allowed_text(request.url)};
    return request;
}

Result<std::uint64_t> parse_request_id(const Json &args, std::string_view command)
{
    // Negative numbers and fractions are refused. So is a JSON value built in C++ from a signed
    // int, even a positive one; parsed JSON text stores non-negative integers as unsigned.
    if (!args.contains("rid") || !args["rid"].is_number_unsigned())
        return invalid("rid", command, "expected a request id");
    return args["rid"].get<std::uint64_t>();
}

Result<std::string> parse_request_key(const Json &args, std::string_view command)
{
    constexpr std::size_t longest_key = 128;
    if (!args.contains("key") || args["key"].is_null())
        return std::string{};
    const auto &key = args["key"];
    // An explicit empty text is refused, so an empty result can only mean that no key was given.
    if (!key.is_string() || key.get_ref<const std::string &>().empty() ||
        key.get_ref<const std::string &>().size() > longest_key)
        return invalid("key", command, "expected a text of 1 to 128 characters");
    return key.get<std::string>();
}

Json head_to_json(const ResponseHead &head, std::uint64_t id)
{
    Json headers = Json::array();
    // Pairs rather than an object, so that repeated names such as Set-Cookie survive in their
    // order.
    for (const auto &[name, value] : head.headers)
        headers.push_back(Json::array({name, value}));
    Json json{{"status", head.status},
              {"statusText", head.status_text},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"rid", id}};
    // The key is left out when the body did not come along; an empty body that did come is an
    // empty binary value.
    if (head.body)
        json["body"] = Json::binary(std::vector<std::uint8_t>(head.body->begin(), head.body->end()));
    return json;
}

Json chunk_to_json(const BodyChunk &chunk)
{
    if (chunk.done)
        return Json{{"done", true}};
    // Bytes as they are: the bridge hands them to the page as a typed array (or as base64 text where it
    // can carry text only).
    return Json{{"done", false}, {"data", Json::binary(std::vector<std::uint8_t>(chunk.data.begin(), chunk.data.end()))}};
}

}  // namespace framework::http
