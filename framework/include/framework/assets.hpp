#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

using Bytes = std::vector<std::uint8_t>;

// The page's files, served under the app's own URL scheme. Read-only and thread-safe.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() {}
    // The key's bytes (keys look like "/index.html"), or nothing when the key is unknown.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    virtual void for_each(const std::function<void(std::string_view key, const Bytes &bytes)> &visit) const = 0;
    // Digests of script assets, then the page's own inline-script digests.
    virtual std::vector<std::string> script_digests(std::string_view page_key) const = 0;
};

struct PageResponse {
    int status{200};
    std::string content_type;
    std::string allow_origin;
    Bytes body;
    // The "Content-Security-Policy" header; empty for none. Only pages carry one.
    std::string security_policy;
};

// Answers one request of the page to the app scheme, with the index-page fallbacks.
// `url` is the full request address, `origin` the app's origin such as "app://localhost".
// A non-empty `security_policy` is sent with every HTML page.
PageResponse answer_page_request(const AssetProvider &assets, std::string_view url, std::string_view origin,
                                 std::string_view security_policy = {});

struct FrameHost;

// Answers any request to the app scheme: the app's own origin (see answer_page_request, with
// `security_policy`) or one of `frame_hosts`, which serves its own folder of the assets and nothing
// else. The app's origin does not serve a frame host's folder, and an unknown host gets a 404.
PageResponse answer_scheme_request(const AssetProvider &assets, std::string_view url, std::string_view security_policy,
                                   const std::vector<FrameHost> &frame_hosts);

// Content type for an asset: sniffed from the bytes, by extension for ".svg" and for plain text.
std::string content_type_for(std::string_view key, const Bytes &bytes);

}  // namespace framework
