#pragma once
// Which stored replies the user stopped while they were written, so the page can mark them
// "Stopped" again after a restart. The mark lives in the device-local file (a "stopped_reply:<id>"
// key of local_meta): it describes what happened on this device, and keeping it out of the synced
// tables leaves their rows and columns exactly as every peer expects them.

#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"

namespace lumadrift::app::db {

// Marks the reply as stopped; marking it again changes nothing.
void mark_reply_stopped(const Database& db, std::string_view message_id);

// The live messages of the conversation that carry the mark, oldest first.
std::vector<std::string> stopped_replies(const Database& db, std::string_view conversation_id);

}  // namespace lumadrift::app::db
