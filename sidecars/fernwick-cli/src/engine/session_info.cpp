#include "engine/session_info.hpp"

#include "engine/stored_record.hpp"

namespace fernwick::records {
namespace {

// The time is written member by member; share, revert and summary are the engine's own, replaced
// whole with their empty fields left absent.
const RecordShape session_shape{{"time"}, {"share", "revert", "summary"}};

}  // namespace

SessionInfo read_session(const nlohmann::json &record)
{
    return read_record<SessionInfo>(record);
}

nlohmann::json session_record(const SessionInfo &info)
{
    return record_of(info, session_shape);
}

}  // namespace fernwick::records
