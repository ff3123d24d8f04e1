/*
 * Turns a URL of the app's own scheme into a PageResponse. answer_scheme_request picks the route:
 * a registered frame host goes to answer_frame_request, the app's origin to answer_page_request,
 * and other URLs get a 404. Both routes reduce the URL to a decoded path with request_path, ask
 * the AssetProvider for a key starting with "/", repair the text of ".html" assets and let
 * content_type_for name the type. They differ on a miss: the app falls back to its index page, a
 * frame host does not. No state is kept between requests.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <glib.h>

#include "framework/config.hpp"
#include "framework/context.hpp"

namespace framework {
namespace {

// Shown with G_MESSAGES_DEBUG=velmor-assets (or "all").
void log_debug(const std::string &line)
{
    g_log("velmor-assets", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
}

// Every malformed byte becomes U+FFFD.
std::string valid_utf8(std::string_view bytes)
{
    // This check also refuses NUL bytes, so text holding one goes through the repair below as
    // well.
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr))
        return std::string{bytes};
    std::unique_ptr<gchar, decltype(&g_free)> repaired{g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free};
    return repaired.get();
}

bool starts_escape(std::string_view text, std::size_t at)
{
    // The length test comes first so that neither digit is read past the end: for "%4", 0 + 2 < 2
    // is false.
    return at + 2 < text.size() && text[at] == '%' && g_ascii_isxdigit(text[at + 1]) && g_ascii_isxdigit(text[at + 2]);
}

// "%20" becomes a space; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text)
{
    // GLib refuses a stray "%", so it is escaped itself first and comes back unchanged.
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        escaped += text[at];
        // Writing "25" after the stray "%" spells "%25", which decodes back to "%". So "%zz%41"
        // becomes "%25zz%41" and then "%zzA".
        if (text[at] == '%' && !starts_escape(text, at))
            escaped += "25";
    }
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> decoded{
        g_uri_unescape_bytes(escaped.data(), static_cast<gssize>(escaped.size()), nullptr, nullptr), g_bytes_unref};
    // The undecoded text still serves as a path when GLib refuses the input.
    if (!decoded)
        return valid_utf8(text);
    gsize size = 0;
    auto *data = static_cast<const char *>(g_bytes_get_data(decoded.get(), &size));
    // Validity is checked after decoding, since plain ASCII escapes can spell broken UTF-8:
    // "%E7%9F" gives two bytes of a three-byte character.
    return valid_utf8({data, size});
}

std::string request_path(std::string_view url, std::string_view origin)
{
    // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the file
    // name.
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : std::string_view{};
    // Only one slash is dropped. "/" becomes empty and so means the index page, while "/route/" is
    // looked up as "route".
    if (path.ends_with('/'))
        path.remove_suffix(1);
    auto decoded = percent_decode(path);
    if (decoded.empty())
        return "index.html";
    return decoded.substr(1);
}

// `key` is the candidate that matched, not the path asked for; the caller derives page handling
// and content type from it.
struct Found {
    std::string key;
    Bytes bytes;
};

std::optional<Found> find_asset(const AssetProvider &assets, const std::string &path)
{
    // Order decides which asset wins. For "route" the keys are "/route", "/route.html",
    // "/route/index.html" and last "/index.html", which lets client-side routes load the app.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    const std::string misses[] = {
        "Asset `" + path + "` not found; fallback to " + path + ".html",
        "Asset `" + path + "` not found; fallback to " + path + "/index.html",
        "Asset `" + path + "` not found; fallback to index.html",
    };
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (auto bytes = assets.get(candidates[i]))
            return Found{candidates[i], std::move(*bytes)};
        // There is one message fewer than there are candidates, because nothing is left to fall
        // back to after the last one.
        if (i < std::size(misses))
            log_debug(misses[i]);
    }
    return std::nullopt;
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

// Each extension includes its dot, so ".htm" cannot match a name ending in ".html" and the order
// of entries does not matter. The comparison is case-sensitive.
constexpr ExtensionType extension_types[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".txt", "text/plain"},
};

struct Signature {
    std::string_view magic;
    std::string_view type;
};

// Entries containing NUL need an explicit length. Built from a plain literal, a view starting with
// "\0" would be empty and would match every asset.
const Signature signatures[] = {
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF8", "image/gif"},
    {std::string_view{"\0asm", 4}, "application/wasm"},
    {"wOF2", "font/woff2"},
    {"wOFF", "font/woff"},
    {std::string_view{"\0\0\1\0", 4}, "image/x-icon"},
    {"%PDF-", "application/pdf"},
};

// A NUL byte or invalid UTF-8 anywhere in the asset makes it binary.
bool looks_like_text(const Bytes &bytes)
{
    std::string_view view{reinterpret_cast<const char *>(bytes.data()), bytes.size()};
    return view.find('\0') == std::string_view::npos && g_utf8_validate(view.data(), view.size(), nullptr);
}

PageResponse not_found(std::string_view origin, const std::string &path)
{
    auto text = "asset not found: " + path;
    return PageResponse{404, "text/plain", std::string{origin}, Bytes(text.begin(), text.end())};
}

// True when `url` is an address of `origin` itself, not of a longer host that starts the same.
bool has_origin(std::string_view url, std::string_view origin)
{
    if (!url.starts_with(origin))
        return false;
    auto rest = url.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string first_segment(const std::string &path)
{
    return path.substr(0, path.find('/'));
}

// Expects a decoded path, so that "%2E%2E" is already seen as "..". Only whole segments count:
// "a..b" passes, "a/../b" does not.
bool climbs_out(const std::string &path)
{
    std::string_view rest = path;
    while (!rest.empty()) {
        auto segment = rest.substr(0, rest.find('/'));
        if (segment == "..")
            return true;
        // The extra 1 skips the slash; std::min covers the last segment, which has none after it.
        rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
    }
    return false;
}

// The frame host's own folder only: no fallback to the app's index page.
PageResponse answer_frame_request(const AssetProvider &assets, std::string_view url, const FrameHost &host)
{
    const std::string origin = std::string{app_scheme} + "://" + host.host;
    auto path = request_path(url, origin);
    if (climbs_out(path))
        return not_found(origin, path);
    const std::string key = "/" + host.host + "/" + path;
    auto bytes = assets.get(key);
    if (!bytes)
        return not_found(origin, path);
    const bool page = key.ends_with(".html");
    if (page) {
        auto text = valid_utf8({reinterpret_cast<const char *>(bytes->data()), bytes->size()});
        bytes->assign(text.begin(), text.end());
    }
    // The type may depend on the bytes, so it must be worked out before they are moved into the
    // response.
    auto type = content_type_for(key, *bytes);
    return PageResponse{200, std::move(type), origin, std::move(*bytes), page ? host.csp : std::string{}};
}

}  // namespace

// Tries the file extension first, then the leading bytes, and last whether the whole content is
// text. A known extension therefore wins even if the content says otherwise.
std::string content_type_for(std::string_view key, const Bytes &bytes)
{
    auto name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
    for (const auto &known : extension_types) {
        // The strict ">" demands a name before the extension: a file called just ".js" is judged
        // by its content.
        if (name.size() > known.extension.size() && name.ends_with(known.extension))
            return std::string{known.type};
    }
    // 16 bytes are enough for the longest signature in the table, which has 8; a longer one would
    // need a larger head.
    std::string_view head{reinterpret_cast<const char *>(bytes.data()), std::min<std::size_t>(bytes.size(), 16)};
    for (const auto &signature : signatures) {
        if (head.starts_with(signature.magic))
            return std::string{signature.type};
    }
    return looks_like_text(bytes) ? "text/plain" : "application/octet-stream";
}

PageResponse answer_page_request(const AssetProvider &assets, std::string_view url, std::string_view origin,
                                 std::string_view security_policy)
{
    auto path = request_path(url, origin);
    auto found = find_asset(assets, path);
    // Reached only when "/index.html" is missing too, since find_asset tries it for every path.
    if (!found) {
        auto text = "asset not found: " + path;
        return PageResponse{500, "text/plain", std::string{origin}, Bytes(text.begin(), text.end())};
    }

    // Judged by the matched key, so a route such as "/some/route" answered with "/index.html" gets
    // the policy too.
    const bool page = found->key.ends_with(".html");
    if (page) {
        // Read as text and written back unchanged; the policy travels as a header.
        auto text = valid_utf8({reinterpret_cast<const char *>(found->bytes.data()), found->bytes.size()});
        found->bytes.assign(text.begin(), text.end());
    }
    auto type = content_type_for(found->key, found->bytes);
    return PageResponse{200, std::move(type), std::string{origin}, std::move(found->bytes),
                        page ? std::string{security_policy} : std::string{}};
}

}  // namespace framework

namespace framework {

PageResponse answer_scheme_request(const AssetProvider &assets, std::string_view url, std::string_view security_policy,
                                   const std::vector<FrameHost> &frame_hosts)
{
    // Frame hosts are matched first; their URLs would otherwise fail the app origin check below
    // and get a 404.
    for (const auto &host : frame_hosts) {
        if (has_origin(url, std::string{app_scheme} + "://" + host.host))
            return answer_frame_request(assets, url, host);
    }
    if (!has_origin(url, app_origin))
        return not_found(app_origin, std::string{url});
    auto path = request_path(url, app_origin);
    for (const auto &host : frame_hosts) {
        // The decoded path is compared, so "/viewer/frame.js" and "/%76iewer/frame.js" are both
        // refused when "viewer" is a frame host.
        if (first_segment(path) == host.host)
            return not_found(app_origin, path);
    }
    return answer_page_request(assets, url, app_origin, security_policy);
}

}  // namespace framework
