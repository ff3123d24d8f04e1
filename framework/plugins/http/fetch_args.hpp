#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/grants.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"
#include "http_client.hpp"

// What the page sends with the http commands, checked before anything goes out.
namespace framework::http {

// "fetch" and "fetch_start": {method, url, headers: [[name, value], ...], body: bytes, base64 text or
// null}. The URL must lie in the call's scopes; a refusal reads "url not allowed on the configured
// scope: {url}".
Result<FetchRequest> parse_fetch_args(const Json &args, const ResolvedScopes &scopes,
                                      std::string_view command = "fetch");

// The request id of "fetch_send", "fetch_read_body", "fetch_cancel" and "fetch_cancel_body".
Result<std::uint64_t> parse_request_id(const Json &args, std::string_view command);

// The page's own name for a request of "fetch_start", by which "fetch_cancel" stops it before the id is
// known: a text of 1 to 128 characters. Empty when the call gives none.
Result<std::string> parse_request_key(const Json &args, std::string_view command);

// {status, statusText, url, headers, rid}, and `body` (bytes) when the whole body came with the head.
Json head_to_json(const ResponseHead &head, std::uint64_t id);
// {done, data}: the piece's bytes as a binary value, or {done: true} at the end of the body.
Json chunk_to_json(const BodyChunk &chunk);

std::string url_not_allowed_text(std::string_view url);

}  // namespace framework::http
