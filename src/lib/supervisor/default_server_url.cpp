/*
 * Reads and writes one settings key, opening the store by name on each call. The getter reports an
 * error only when the store cannot be opened. The setter changes or removes the key first and then
 * saves, so it reports success only once the save has gone through.
 */
#include "supervisor/default_server_url.hpp"

#include "framework/app.hpp"
#include "framework/plugins/store.hpp"

namespace velmor::supervisor {

using framework::Error;
using framework::ErrorCode;

framework::Result<std::optional<std::string>> get_default_server_url(framework::App &app)
{
    auto store = framework::store::open(app, std::string{settings_store_name});
    if (!store)
        return Error{ErrorCode::Io, "Failed to open settings store: the store facility is not available"};
    auto value = store->get(std::string{default_server_url_key});
    // The order matters: is_string() may be asked only once a value is known to be there.
    if (!value || !value->is_string())
        return std::optional<std::string>{};
    return std::optional<std::string>{value->get<std::string>()};
}

framework::Result<void> set_default_server_url(framework::App &app, const std::optional<std::string> &url)
{
    auto store = framework::store::open(app, std::string{settings_store_name});
    if (!store)
        return Error{ErrorCode::Io, "Failed to open settings store: the store facility is not available"};
    if (url)
        store->set(std::string{default_server_url_key}, *url);
    else
        store->remove(std::string{default_server_url_key});
    if (auto saved = store->save(); !saved)
        return Error{ErrorCode::Io, "Failed to save settings: " + saved.error().message};
    return {};
}

}  // namespace velmor::supervisor
