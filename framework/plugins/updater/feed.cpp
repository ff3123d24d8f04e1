/*
 * Turns the text of a release feed into a Feed and picks one platform's download from it. Parsing
 * checks the outer shape and the version but keeps the platform table as raw JSON, and an entry is
 * examined only when it is asked for. A malformed entry for one platform therefore does not spoil
 * the feed for the others. Exceptions from the JSON parser are turned into Error results.
 */
#include "feed.hpp"

#include "messages.hpp"

namespace framework::updater {
namespace {

std::optional<std::string> optional_text(const Json &object, const char *key)
{
    auto found = object.find(key);
    // A value of the wrong type counts as absent, so "notes": 5 gives no notes instead of failing
    // the feed.
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

Error not_a_feed(std::string reason) { return Error{ErrorCode::InvalidArgument, "invalid release feed: " + reason}; }

}  // namespace

Result<Feed> parse_feed(std::string_view text)
{
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception &error) {
        return not_a_feed(error.what());
    }
    if (!json.is_object())
        return not_a_feed("not an object");
    auto version_text = optional_text(json, "version");
    if (!version_text)
        return not_a_feed("no version");
    auto version = parse_semver(*version_text, {.leading_v = true});
    if (!version)
        return not_a_feed(version.error().message);
    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return not_a_feed("no platforms");

    Feed feed;
    feed.version = std::move(*version);
    // The text is kept as the feed wrote it, for display; comparisons use the parsed version.
    feed.version_text = *version_text;
    feed.date = optional_text(json, "pub_date");
    feed.notes = optional_text(json, "notes");
    feed.platforms = *platforms;
    return feed;
}

Result<Download> download_for(const Feed &feed, std::string_view platform)
{
    auto entry = feed.platforms.find(std::string{platform});
    if (entry == feed.platforms.end() || !entry->is_object())
        return Error{ErrorCode::NotFound, std::string{messages::no_platform_prefix} + std::string{platform} + "."};
    auto url = optional_text(*entry, "url");
    auto signature = optional_text(*entry, "signature");
    // An entry without a URL or signature gets the same answer as a missing platform.
    if (!url || !signature)
        return Error{ErrorCode::NotFound, std::string{messages::no_platform_prefix} + std::string{platform} + "."};
    return Download{*url, *signature};
}

// The choice is made at compile time, so a 32-bit x86 build asks for "linux-i686" even on a 64-bit
// system.
std::string current_platform()
{
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view arch = "i686";
#elif defined(__arm__)
    constexpr std::string_view arch = "armv7";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return "linux-" + std::string{arch};
}

}  // namespace framework::updater
