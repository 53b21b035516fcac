#pragma once
// Stored files (rows of `files`, content-addressed: several rows may share a hash and a storage
// path) and their links to messages (`message_attachments`, at most one link per message and file,
// ever). The store operations (namespace db) live in attachments.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/attachment.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The live attachments of a message in display order: live links whose file row is live. A link to
// a missing or tombstoned file is left out; database errors are thrown.
std::vector<models::UserAttachment> message_attachments(sqlite::Connection& db, std::string_view message_id);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

std::optional<models::FileAttachment> find_file_by_hash(const Database& db, std::string_view content_hash);
models::FileAttachment get_file_attachment(const Database& db, std::string_view id);
models::FileAttachment create_file_attachment(const Database& db, const models::CreateFileAttachmentRequest& req);

// Links once: linking the same pair again (even after a tombstone) does nothing.
void link_message_attachment(const Database& db, std::string_view message_id, std::string_view file_id,
                             std::optional<int32_t> display_order);
std::vector<models::UserAttachment> get_message_attachments(const Database& db, std::string_view message_id);

// Messages without attachments have no entry.
std::map<std::string, std::vector<models::UserAttachment>> get_message_attachments_batch(
    const Database& db, const std::vector<std::string>& message_ids);
std::vector<std::string> conversation_attachment_storage_paths(const Database& db, std::string_view conversation_id);

}  // namespace lumadrift::app::db
