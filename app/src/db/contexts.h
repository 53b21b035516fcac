#pragma once
// The context of a message: the web searches made for it (search results name their message) and
// the fetched pages linked to it through `message_contexts` (a page can serve several messages). The
// store operations (namespace db) live in contexts.cpp.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/attachment.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The kinds of context item; only fetch results are ever stored as links (the table's CHECK refuses
// the other kind).
enum class ContextKind { SearchResult, FetchResult };
std::string_view context_kind_text(ContextKind kind);

// A message's contexts, ordered by display order, then creation time; among equal keys search
// results come before fetched pages. A link whose page is missing or tombstoned is left out.
std::vector<models::ContextEnrichment> message_contexts(sqlite::Connection& db, std::string_view message_id);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

void link_message_context(const Database& db, std::string_view message_id, ContextKind kind, std::string_view record_id,
                          std::optional<int32_t> display_order);
std::vector<models::ContextEnrichment> get_message_contexts(const Database& db, std::string_view message_id);

}  // namespace lumadrift::app::db
