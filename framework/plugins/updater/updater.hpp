#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "minisign.hpp"

namespace framework::updater {

struct UpdaterSettings {
    std::vector<std::string> endpoints;     // asked in this order; the first valid feed wins
    std::string pubkey;                     // minisign public key, see parse_public_key
    std::string current_version;
    std::string platform;                   // key of the feed's "platforms"
    std::filesystem::path install_dir;      // the program folder that an update replaces
    std::filesystem::path download_dir;     // where downloads wait until they are installed
    std::string user_agent{"Velmor"};
};

// The configuration's "updater" entry ({"endpoints": [...], "pubkey": "..."}); the environment
// variables VELMOR_UPDATER_ENDPOINTS (comma-separated) and VELMOR_UPDATER_PUBKEY take precedence.
void apply_settings(UpdaterSettings &settings, const Json &plugin_settings);

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
};

// {"event": "Started", "data": {"contentLength": n}} (length only when known),
// {"event": "Progress", "data": {"chunkLength": n}}, then {"event": "Finished"}.
using DownloadEvents = std::function<void(const Json &event)>;

// Checks, downloads and installs updates. Every call blocks on the network or the disk: run it
// on a worker. Callable from several threads at once.
class Updater {
public:
    explicit Updater(UpdaterSettings settings);

    // Nothing when the newest release is not newer than the running version.
    Result<std::optional<UpdateInfo>> check() const;
    // Downloads the update and checks its signature; answers with the verified file. A file
    // whose signature does not hold is deleted and never handed out.
    Result<std::filesystem::path> download(const UpdateInfo &update, const DownloadEvents &events) const;
    // Installs a file that download() verified, then deletes it.
    Result<void> install(const std::filesystem::path &verified) const;

private:
    UpdaterSettings m_settings;
};

}  // namespace framework::updater
