#pragma once
// The conversation rows: create, read with the preview of the last message, list, rename, delete
// (a soft delete over everything the conversation owns) and the start-up sweep of translation
// scratch conversations. The store operations (namespace db) live in conversations.cpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/conversation.h"
#include "platform/base/text_parts.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Title of the scratch conversations the translation view uses; the list never shows them and the
// start-up sweep deletes them.
inline constexpr std::string_view kTranslationScratchTitle = "__translation__";

// One live conversation with its preview, or nullopt.
std::optional<models::Conversation> get_live_conversation(sqlite::Connection& db, std::string_view id);

// Inserts a conversation row (no read-back): `id` canonical, both times `now`.
void insert_conversation(sqlite::Connection& db, std::string_view id, std::string_view title, std::string_view now);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

models::Conversation create_conversation(const Database& db, const models::CreateConversationRequest& req);
std::optional<models::Conversation> get_conversation(const Database& db, std::string_view id);

// Most recently updated first; translation scratch conversations are left out.
std::vector<models::Conversation> list_conversations(const Database& db);
// The same list as JSON text, appended to `out` straight from the statement's columns: the text the
// records of list_conversations dump to (members in name order), without building the records or a
// JSON value of all of them first.
void write_conversation_list_json(const Database& db, std::string& out);
// Takes a leading piece of the list as the JSON text of an array of its first rows. The piece may
// borrow the listing's own buffers: it is read within the call, not kept.
using ListingPartSink = std::function<void(TextParts part)>;
// The same text as parts of `out`: each row's object is written once and the list names them in
// order, so whoever takes the text copies the rows once, straight to where they go. With
// `send_part`, a large list goes out in pieces as they are written, in order: each piece is an
// array of the rows that follow the pieces before it, and `out` gets the array of the last rows.
void write_conversation_list_json(const Database& db, TextParts& out, const ListingPartSink& send_part);
// The text of the list's first `count` rows, the same as the whole list's leading rows: enough for
// the sidebar's first screens while the whole list is read.
void write_conversation_list_head_json(const Database& db, size_t count, TextParts& out);
models::Conversation update_conversation(const Database& db, std::string_view id, std::string_view title);

// Tombstones the conversation with its messages and their child rows, settings, participants and
// compactions, and removes its search index rows.
void delete_conversation(const Database& db, std::string_view id);
int64_t sweep_translation_scratch_conversations(const Database& db);

}  // namespace lumadrift::app::db
