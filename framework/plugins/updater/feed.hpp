#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/semver.hpp"

// The release feed ("latest.json") that each update endpoint serves:
//   {"version": "0.2.0", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/Velmor_0.2.0_x86_64.tar.gz",
//                                   "signature": "<the .minisig file, as text or base64>"}}}
// "notes" and "pub_date" may be absent. Platform keys are "<os>-<arch>": os "linux", arch
// "x86_64", "aarch64", "i686" or "armv7".
namespace framework::updater {

struct Download {
    std::string url;
    std::string signature;
};

struct Feed {
    SemanticVersion version;
    std::string version_text;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    Json platforms;
};

// Fails for anything that is not a feed, so the next endpoint can be asked.
Result<Feed> parse_feed(std::string_view text);

// The download for `platform`, or a failure naming the platform.
Result<Download> download_for(const Feed &feed, std::string_view platform);

// This build's platform key.
std::string current_platform();

}  // namespace framework::updater
