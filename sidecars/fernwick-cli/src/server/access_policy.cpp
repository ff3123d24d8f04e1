/*
 * Decides whether a request may be served, from its Host, Authorization and Origin headers and a
 * stored user name and password. A policy is built with credentials from the environment or open
 * with none, and the three checks then just read it. An empty password is the switch that turns
 * the credential check off; the host and origin checks do not depend on it.
 */
#include "server/access_policy.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include <cstdlib>

namespace fernwick::server {
namespace {

// Folds the byte differences into one value instead of returning at the first, so the time taken
// does not show how long the matching start is. Unequal lengths start diff at 1, which no later OR
// can clear: "ab" against "abc" compares two equal bytes and still gives false.
bool equal_constant_time(std::string_view a, std::string_view b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const auto n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool iequals_prefix(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

AccessPolicy AccessPolicy::from_environment()
{
    AccessPolicy policy;
    const char *user = std::getenv("FERNWICK_SERVER_USERNAME");
    const char *password = std::getenv("FERNWICK_SERVER_PASSWORD");
    policy.set_credentials(user && *user ? user : "fernwick", password ? password : "");
    return policy;
}

AccessPolicy AccessPolicy::open()
{
    return AccessPolicy{};
}

void AccessPolicy::set_credentials(std::string username, std::string password)
{
    m_username = std::move(username);
    m_password = std::move(password);
}

// "[::1]:8080" keeps its brackets and becomes "[::1]", and "localhost:8080" becomes "localhost"; a
// bare "::1" is cut at its first colon to an empty name and refused.
bool AccessPolicy::host_allowed(std::string_view host) const
{
    std::string_view name = host;
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string_view::npos)
            return false;
        const auto rest = name.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        name = name.substr(0, close + 1);
    } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

bool AccessPolicy::authorized(std::string_view authorization) const
{
    if (m_password.empty())
        return true;
    if (!iequals_prefix(authorization, "basic "))
        return false;
    // The prefix is six characters with its space, so the rest is the encoded pair: with user "u"
    // and password "p", "dTpw" decodes to "u:p".
    auto encoded = authorization.substr(6);
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    std::string decoded(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
    const auto [written, read] = boost::beast::detail::base64::decode(decoded.data(), encoded.data(), encoded.size());
    // Decoding stops at the padding; anything else left over is malformed.
    if (encoded.substr(read).find_first_not_of('=') != std::string_view::npos)
        return false;
    decoded.resize(written);
    const std::string expected = m_username + ":" + m_password;
    return equal_constant_time(decoded, expected);
}

std::optional<std::string> AccessPolicy::allowed_origin(std::string_view origin) const
{
    if (origin == "velmor-app://localhost")
        return std::string{origin};
#ifdef FERNWICK_DEV_ORIGINS
    // The front end's development server, only in development builds.
    if (origin == "http://localhost:1420" || origin == "http://127.0.0.1:1420")
        return std::string{origin};
#endif
    return std::nullopt;
}

}  // namespace fernwick::server
