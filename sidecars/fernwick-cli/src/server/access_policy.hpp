#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernwick::server {

// Who may talk to the server: a loopback Host header always, Basic credentials when a password
// is configured, and only the front end's own origins when a request names one (a web page
// elsewhere in a browser must not drive the engine, with or without a password).
class AccessPolicy {
public:
    static AccessPolicy from_environment();
    static AccessPolicy open();

    bool requires_password() const { return !m_password.empty(); }
    bool host_allowed(std::string_view host) const;
    bool authorized(std::string_view authorization) const;
    // The origin to echo in Access-Control-Allow-Origin, when it is one of ours.
    std::optional<std::string> allowed_origin(std::string_view origin) const;
    // A request without an Origin header comes from a program, not a page, and passes.
    bool origin_permitted(std::string_view origin) const
    {
        return origin.empty() || allowed_origin(origin).has_value();
    }

    void set_credentials(std::string username, std::string password);

private:
    std::string m_username{"fernwick"};
    std::string m_password;
};

}  // namespace fernwick::server
