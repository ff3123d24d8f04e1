/*
 * Looks for a newer release, downloads and verifies it, and installs it, as three separate calls.
 * The result of one call is the argument of the next: the update found by the check goes to the
 * download, and the path that returns goes to the installation. The methods are const and remember
 * nothing between calls beyond the settings. Installing does not verify again, so it must be given
 * a path that the download step returned.
 */
#include "updater.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <unistd.h>

#include "framework/curl.hpp"

#include "archive_install.hpp"
#include "feed.hpp"
#include "messages.hpp"

namespace framework::updater {
namespace fs = std::filesystem;
namespace {

constexpr long connect_timeout_ms = 30'000;
// Limits a whole feed request. Update downloads get only the connection limit, since their length
// depends on size and line speed.
constexpr long feed_timeout_ms = 60'000;
// Progress is reported in steps of at least this many bytes, so a large download does not
// become thousands of page events.
constexpr std::size_t progress_step = 64 * 1024;

using curl::Easy;

Easy make_easy(const std::string &url, const std::string &user_agent)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Easy easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, so a server cannot send curl on to a file: address,
    // for instance.
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    // Keeps curl from using signals for timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // Makes a status of 400 or above fail the transfer, so an error page is not taken for a feed
    // or an update. download() relies on the resulting code to report the status.
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, user_agent.c_str());
    return easy;
}

size_t append_text(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    // curl treats any count other than the one it passed in as an error and stops the transfer.
    return size * count;
}

Result<std::string> fetch_text(const std::string &url, const std::string &user_agent)
{
    std::string body;
    auto easy = make_easy(url, user_agent);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, feed_timeout_ms);
    curl::HeaderList headers;
    curl::append(headers, "Accept: application/json");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append_text);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    auto code = curl_easy_perform(easy.get());
    if (code != CURLE_OK)
        return Error{ErrorCode::Unavailable, curl_easy_strerror(code)};
    return body;
}

// Shared between download() and the write callback through a raw pointer. It lives on the stack of
// download(), which outlasts the transfer.
struct DownloadState {
    std::FILE *file{nullptr};
    CURL *easy{nullptr};
    const DownloadEvents *events{nullptr};
    bool started{false};
    std::size_t unreported{0};
    bool write_failed{false};

    void start()
    {
        // Only the first call gets past this, so the callback can call it for every block.
        if (std::exchange(started, true))
            return;
        // A negative length means the server did not state one, and contentLength is then left out
        // of the event.
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        Json data = Json::object();
        if (length >= 0)
            data["contentLength"] = length;
        emit({{"event", "Started"}, {"data", std::move(data)}});
    }

    void report(bool all)
    {
        // Blocks add up until the step is reached: after 40000 bytes nothing is sent, after
        // another 40000 one event carries 80000 and the count returns to 0. With `all` set a
        // smaller rest goes out too, but never a zero.
        if (unreported == 0 || (!all && unreported < progress_step))
            return;
        emit({{"event", "Progress"}, {"data", {{"chunkLength", std::exchange(unreported, 0)}}}});
    }

    void emit(const Json &event) const
    {
        // Calling an empty std::function would throw, so a caller without an interest in events
        // can pass one.
        if (*events)
            (*events)(event);
    }
};

size_t write_download(char *data, size_t size, size_t count, void *user)
{
    auto &state = *static_cast<DownloadState *>(user);
    state.start();
    if (std::fwrite(data, 1, size * count, state.file) != size * count) {
        // Returning 0 makes curl stop with an error of its own; the flag lets download() name the
        // disk rather than the network as the cause.
        state.write_failed = true;
        return 0;
    }
    state.unreported += size * count;
    state.report(false);
    return size * count;
}

fs::path new_download_path(const fs::path &folder)
{
    // The process id separates running programs and the counter separates calls within one, for
    // example "update-4242-1.tar.gz". The counter is atomic so that downloads on different threads
    // get different names.
    static std::atomic<unsigned> counter{0};
    return folder / ("update-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tar.gz");
}

// Drops spaces around items and skips empty ones, so " a, ,b " gives "a" and "b".
std::vector<std::string> split_list(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

void apply_settings(UpdaterSettings &settings, const Json &plugin_settings)
{
    if (plugin_settings.is_object()) {
        auto endpoints = plugin_settings.find("endpoints");
        if (endpoints != plugin_settings.end() && endpoints->is_array())
            for (const auto &endpoint : *endpoints)
                if (endpoint.is_string())
                    settings.endpoints.push_back(endpoint.get<std::string>());
        auto pubkey = plugin_settings.find("pubkey");
        if (pubkey != plugin_settings.end() && pubkey->is_string())
            settings.pubkey = pubkey->get<std::string>();
    }
    // Read after the plugin settings so that the environment wins. It replaces the whole list,
    // whereas the settings above add to it; a variable that is set but empty changes nothing.
    if (const char *endpoints = std::getenv("VELMOR_UPDATER_ENDPOINTS"); endpoints && *endpoints)
        settings.endpoints = split_list(endpoints);
    if (const char *pubkey = std::getenv("VELMOR_UPDATER_PUBKEY"); pubkey && *pubkey)
        settings.pubkey = pubkey;
}

Updater::Updater(UpdaterSettings settings) : m_settings(std::move(settings)) {}

Result<std::optional<UpdateInfo>> Updater::check() const
{
    if (m_settings.endpoints.empty())
        return Error{ErrorCode::Unavailable, std::string{messages::no_endpoints}};
    if (m_settings.pubkey.empty())
        return Error{ErrorCode::Unavailable, std::string{messages::no_pubkey}};
    // The key is not used here. Parsing it reports a bad configuration before any request is made.
    if (auto key = parse_public_key(m_settings.pubkey); !key)
        return key.error();
    auto current = parse_semver(m_settings.current_version, {.leading_v = true});
    if (!current)
        return current.error();

    std::optional<Feed> feed;
    // The first endpoint with a readable feed decides, even if a later one offers a newer version.
    // Failures are logged and the next endpoint is asked.
    for (const auto &endpoint : m_settings.endpoints) {
        auto text = fetch_text(endpoint, m_settings.user_agent);
        auto parsed = text ? parse_feed(*text) : Result<Feed>{text.error()};
        if (parsed) {
            feed = std::move(*parsed);
            break;
        }
        std::cerr << "⚠️ update endpoint " << endpoint << ": " << parsed.error().message << '\n';
    }
    if (!feed)
        return Error{ErrorCode::Unavailable, std::string{messages::no_valid_feed}};
    // An empty optional is a success that means there is nothing newer, as opposed to an Error.
    // Versions that differ only in build metadata, such as 1.0.0+a and 1.0.0+b, count as equal.
    if (compare_semver(feed->version, *current, BuildMetadata::Ignored) <= 0)
        return std::optional<UpdateInfo>{};

    // Looked up only for a newer release, so a missing platform is no error while the program is
    // up to date.
    auto download = download_for(*feed, m_settings.platform);
    if (!download)
        return download.error();
    return std::optional<UpdateInfo>{UpdateInfo{feed->version_text, m_settings.current_version, feed->date,
                                                feed->notes, download->url, download->signature}};
}

Result<fs::path> Updater::download(const UpdateInfo &update, const DownloadEvents &events) const
{
    // Key and signature are parsed first, so a malformed one ends the call before anything is
    // fetched or a file is created.
    auto key = parse_public_key(m_settings.pubkey);
    if (!key)
        return key.error();
    auto signature = parse_signature(update.signature);
    if (!signature)
        return signature.error();

    std::error_code error;
    // A failure is not tested here because opening the file below would then fail and report it.
    fs::create_directories(m_settings.download_dir, error);
    auto path = new_download_path(m_settings.download_dir);
    std::FILE *file = std::fopen(path.c_str(), "wbe");
    if (!file)
        return Error{ErrorCode::Io, std::string{messages::download_failed_prefix} + path.string() + ": " +
                                        std::strerror(errno)};

    auto easy = make_easy(update.url, m_settings.user_agent);
    DownloadState state{file, easy.get(), &events};
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &write_download);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
    auto code = curl_easy_perform(easy.get());
    // Closing writes out what is still buffered, which must happen before verify_file() opens the
    // file by name. A full disk may show up only at this point.
    bool closed = std::fclose(file) == 0;

    // From here on failures return through this, so that no partial or refused download is left
    // behind.
    auto fail = [&](Error failure) -> Result<fs::path> {
        fs::remove(path, error);
        return failure;
    };
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        return fail(Error{ErrorCode::Unavailable, std::string{messages::download_status_prefix} + std::to_string(status)});
    }
    if (code != CURLE_OK || !closed || state.write_failed)
        return fail(Error{ErrorCode::Unavailable,
                          std::string{messages::download_failed_prefix} +
                              (state.write_failed || !closed ? std::string{"cannot write "} + path.string()
                                                             : std::string{curl_easy_strerror(code)})});
    // An empty body may never reach the callback, so this makes sure "Started" comes before
    // "Finished"; otherwise it does nothing.
    state.start();
    state.report(true);
    // Tells that the transfer is complete, not that the update was accepted: the signature check
    // follows and can still fail.
    state.emit({{"event", "Finished"}});

    if (auto verified = verify_file(*key, *signature, path); !verified)
        return fail(verified.error());
    return path;
}

Result<void> Updater::install(const fs::path &verified) const
{
    auto installed = install_archive(verified, m_settings.install_dir);
    std::error_code error;
    // The download is removed whether or not the installation worked, so another attempt needs a
    // new download. A failed removal does not change the result.
    fs::remove(verified, error);
    return installed;
}

}  // namespace framework::updater
