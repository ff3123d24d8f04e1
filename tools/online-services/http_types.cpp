/*
 * Looks up headers, query values and cookies of a request, builds responses, and converts text to
 * and from percent escapes. parse_query runs both halves of a pair through percent_decode, and
 * Request::cookie reads its header through Request::header. Text that cannot be decoded is
 * reported as nullopt, not as an exception.
 */
#include "http_types.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cctype>

namespace online_services {

std::string Request::header(std::string_view name) const
{
    // Keys are stored lower-cased and compared exactly, so the name must be given in lower case.
    // An absent header and an empty one both give "".
    auto found = headers.find(std::string{name});
    return found == headers.end() ? std::string{} : found->second;
}

std::optional<std::string> Request::query_value(std::string_view name) const
{
    auto found = query.find(std::string{name});
    if (found == query.end())
        return std::nullopt;
    return found->second;
}

std::string Request::cookie(std::string_view name) const
{
    // This copy has to outlive the views below, which point into it.
    const std::string cookies = header("cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        auto equals = pair.find('=');
        // For "a=1; b=2" and the name "b", the second pass strips the blank and returns "2". A
        // piece without "=" is passed over.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string{pair.substr(equals + 1)};
    }
    return {};
}

Response json_response(int status, const Json &value)
{
    Response response;
    response.status = status;
    // With replace, invalid UTF-8 is written as U+FFFD; the default handler would throw instead.
    response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

Response text_response(int status, std::string_view content_type, std::string body)
{
    Response response;
    response.status = status;
    response.content_type = std::string{content_type};
    response.body = std::move(body);
    return response;
}

std::map<std::string, std::string> parse_query(std::string_view query)
{
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (pair.empty())
            continue;
        auto equals = pair.find('=');
        auto key = percent_decode(pair.substr(0, equals), true);
        auto value = equals == std::string_view::npos ? std::optional<std::string>{""}
                                                      : percent_decode(pair.substr(equals + 1), true);
        // A pair with a bad escape on either side is dropped. emplace leaves an existing key
        // alone, so "page=2&page=3" yields "2".
        if (key && value)
            out.emplace(std::move(*key), std::move(*value));
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space)
{
    auto escaped = boost::urls::make_pct_string_view(text);
    if (!escaped)
        return std::nullopt;
    boost::urls::encoding_opts options;
    options.space_as_plus = plus_is_space;
    return escaped->decode(options);
}

std::string percent_encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char is undefined for isalnum and would give a wrong
    // table index. A blank, 0x20, splits into 2 and 0 and becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

}  // namespace online_services
