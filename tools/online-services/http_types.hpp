#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace online_services {

using Json = nlohmann::json;

// One request as the routes see it: the path already split from its query, names of headers lower-cased.
struct Request {
    std::string method;
    std::string path;                          // percent-decoded
    std::map<std::string, std::string> query;  // percent-decoded; a repeated key keeps its first value
    std::map<std::string, std::string> headers;
    std::string body;
    std::string origin;  // "http://" + the Host the client named, e.g. "http://127.0.0.1:8790"

    std::string header(std::string_view name) const;
    std::optional<std::string> query_value(std::string_view name) const;
    std::string cookie(std::string_view name) const;
};

// Where a streamed answer goes: `begin` once with the status and type, then `write` any number of times.
// Both return false once the client has gone.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual bool begin(int status, std::string_view content_type) = 0;
    virtual bool write(std::string_view data) = 0;
};

struct Response {
    int status{200};
    std::string content_type{"application/json"};
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the answer is produced by this function instead of `body` (chunked transfer).
    std::function<void(StreamSink &)> stream;
};

Response json_response(int status, const Json &value);
Response text_response(int status, std::string_view content_type, std::string body);

// Splits "a=1&b=x%20y" into decoded pairs.
std::map<std::string, std::string> parse_query(std::string_view query);
// Decodes %XX escapes; with `plus_is_space`, "+" becomes a blank (form and query encoding).
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);
std::string percent_encode(std::string_view text);

}  // namespace online_services
