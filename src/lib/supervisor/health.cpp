/*
 * Two unrelated jobs: asking a server over HTTP whether it is up, and turning a duration into
 * short text. The check rewrites the caller's URL to the health endpoint, then blocks on one
 * libcurl request; an unparsable URL, a failed transfer and a status outside 2xx all come back as
 * plain false. Durations are split by integer division alone, so digits are neither rounded nor
 * lost.
 */
#include "supervisor/health.hpp"

#include <curl/curl.h>

#include "framework/curl.hpp"

#include "supervisor/address.hpp"

namespace velmor::supervisor {

namespace {

std::optional<std::string> health_url(std::string_view url)
{
    CURLU *handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::string text{url};
    std::optional<std::string> result;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_PATH, "/global/health", 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK) {
        char *full = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            result = full;
            curl_free(full);
        }
    }
    curl_url_cleanup(handle);
    return result;
}

// Claims every byte as handled; a smaller count would make libcurl abort the transfer as a write
// error.
std::size_t discard_body(char *, std::size_t size, std::size_t count, void *)
{
    return size * count;
}

std::string trim_fraction(std::string digits)
{
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    return digits.empty() ? std::string{} : "." + digits;
}

std::string with_unit(std::uint64_t whole, std::uint64_t fraction, int fraction_digits, std::string_view unit)
{
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops: 1,050,000 ns gives whole 1 and fraction
    // 50000, padded to "050000" and trimmed to "1.05ms", where unpadded digits would read "1.5ms".
    // The fraction must fit in fraction_digits, or the subtraction wraps.
    digits.insert(0, static_cast<std::size_t>(fraction_digits) - digits.size(), '0');
    return std::to_string(whole) + trim_fraction(digits) + std::string{unit};
}

}  // namespace

bool check_server_health(std::string_view url, const std::optional<EngineCredentials> &credentials)
{
    auto target = health_url(url);
    if (!target)
        return false;
    framework::curl::Easy handle(curl_easy_init());
    if (!handle)
        return false;
    CURL *curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, target->c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    // Keeps libcurl from using signals for its timeouts, which a multithreaded process cannot
    // have.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (url_is_localhost(url))
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (credentials) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, credentials->username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials->password.c_str());
    }
    bool healthy = false;
    if (curl_easy_perform(curl) == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Redirects are not followed, so a 302 counts as unhealthy.
        healthy = status >= 200 && status <= 299;
    }
    return healthy;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed)
{
    // A negative duration prints as "0ns"; cast directly, it would become a huge unsigned number.
    auto total = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    if (total >= 1'000'000'000)
        return with_unit(total / 1'000'000'000, total % 1'000'000'000, 9, "s");
    if (total >= 1'000'000)
        return with_unit(total / 1'000'000, total % 1'000'000, 6, "ms");
    if (total >= 1'000)
        return with_unit(total / 1'000, total % 1'000, 3, "µs");
    return std::to_string(total) + "ns";
}

}  // namespace velmor::supervisor
