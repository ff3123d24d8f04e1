/*
 * Chooses between a speech key held in the settings and the built-in one, and validates and saves
 * a replacement. Both readers go through one lookup, so they agree on what counts as a key of the
 * settings' own: a non-empty string.
 */
#include "commands/speech_key.hpp"

#include <algorithm>

namespace velmor::commands::speech_key {

using framework::Error;
using framework::ErrorCode;

namespace {

std::optional<std::string> own_key(const framework::store::Store *settings)
{
    if (!settings)
        return std::nullopt;
    auto value = settings->get(std::string{store_key});
    // The type test must come before the get, which throws on a JSON value that is not a string;
    // such a value counts as no key.
    if (!value || !value->is_string() || value->get<std::string>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

// The key travels in an Authorization header, where a blank or a line break would change the request.
bool is_token(std::string_view key)
{
    // The unsigned parameter lets bytes from 0x80 up pass; as negative chars they would fail the
    // first comparison. Empty text passes too.
    return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c > 0x20 && c != 0x7f; });
}

}  // namespace

std::string current(const framework::store::Store *settings)
{
    return own_key(settings).value_or(std::string{built_in});
}

bool has_own(const framework::store::Store *settings)
{
    return own_key(settings).has_value();
}

framework::Result<void> store(framework::store::Store &settings, const std::optional<std::string> &key)
{
    // Both checks come before any change, so a refused key leaves the old one in place.
    if (key && key->size() > max_length)
        return Error{ErrorCode::InvalidArgument, std::string{messages::too_long}};
    if (key && !is_token(*key))
        return Error{ErrorCode::InvalidArgument, std::string{messages::malformed}};

    if (key && !key->empty())
        settings.set(std::string{store_key}, *key);
    else
        settings.remove(std::string{store_key});
    return settings.save();
}

}  // namespace velmor::commands::speech_key
