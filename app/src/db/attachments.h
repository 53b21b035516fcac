#pragma once
// Stored files (rows of `files`, content-addressed: several rows may share a hash and a storage
// path) and their links to messages (`message_attachments`, at most one link per message and file,
// ever). The `Database` methods live in attachments.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/attachment.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Largest number of message ids bound in one statement of the batch listing.
inline constexpr size_t kAttachmentBatchChunk = 800;

// The live attachments of a message in display order: live links whose file row is live. A link to
// a missing or tombstoned file is left out; database errors are thrown.
std::vector<models::UserAttachment> message_attachments(sqlite::Connection& db, std::string_view message_id);

}  // namespace lumadrift::app
