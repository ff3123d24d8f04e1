#pragma once

// The stored session record as a struct. It is read once where it comes from the store
// (read_session) and written back once (session_record); the engine reads fields, not keys.

#include "engine/json_optional.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fernwick::records {

struct SessionTime {
    std::int64_t created{0};
    std::int64_t updated{0};
    nlohmann::json archived;  // when the session was archived; null while it is not
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionTime, created, updated, archived)

struct SessionShare {
    std::string url;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionShare, url)

// Where the conversation was turned back to, and how the work tree was put back.
struct SessionRevert {
    std::string messageID;
    std::optional<std::string> partID;
    std::optional<std::string> snapshot;  // the work tree before the revert, when snapshots were kept
    nlohmann::json files;                 // the files put back from the snapshots
    nlohmann::json recorded;              // the files put back from the tools' change records
    nlohmann::json unrestored;            // the files that could not be put back
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionRevert, messageID, partID, snapshot, files, recorded, unrestored)

// The files the session's turns changed, counted.
struct SessionSummary {
    std::int64_t additions{0};
    std::int64_t deletions{0};
    std::size_t files{0};
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionSummary, additions, deletions, files)

struct SessionInfo {
    std::string id;
    std::string slug;
    std::string projectID;
    std::string directory;
    std::string title;
    std::string version;
    std::optional<std::string> parentID;
    nlohmann::json permission;  // a rule text or an object of rules; null when the session has none
    SessionTime time;
    std::optional<SessionShare> share;
    std::optional<SessionRevert> revert;
    std::optional<SessionSummary> summary;

    // The record as it was read (null for a new session). Writing back changes only the fields that
    // changed since, so fields the engine does not know, and fields left absent, stay as they were.
    nlohmann::json stored;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SessionInfo, id, slug, projectID, directory, title, version, parentID,
                                                permission, time, share, revert, summary)

SessionInfo read_session(const nlohmann::json &record);
nlohmann::json session_record(const SessionInfo &info);

}  // namespace fernwick::records
