#pragma once
// The full-text index of message contents ("messages_fts", FTS5 with the unicode61 tokenizer) and
// the history search that reads it.
//
// An index row holds the message text cut into words by the search segmenter and joined by single
// blanks, so that words of texts written without spaces (Chinese) become separate index terms. Only
// live messages have rows, one each; the writers keep that rule (message insert, branch and
// conversation deletion, the start-up rebuild and the incremental repair after sync merges). The row
// writers the store calls are declared on its side (app/src/db/message_index.h) and defined here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/db/message_index.h"
#include "app/src/models/message.h"
#include "app/src/search/postings/match_expression.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/running_rebuilds.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {

// Message search page size when the caller gives none (or one below 1), and the largest page.
inline constexpr int64_t kDefaultSearchLimit = 20;
inline constexpr int64_t kMaxSearchLimit = 1000;

// The words of a segmented query that can match anything: pieces without a letter or digit are
// dropped (punctuation, operators).
std::vector<std::string> searchable_query_words(std::string_view segmented_query);

// The page size actually used: below 1 gives the default, above the cap gives the cap.
int64_t clamp_search_limit(int64_t limit);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// Drops index rows of gone messages and indexes live messages without one, in one transaction.
void sync_fts_incremental(const Database& db);

// Ranked message hits with highlighted snippets; `limit` below 1 means 20, above 1,000 means 1,000.
// During a rebuild of the index, the hits of the rows it holds so far (db::fts_index_partial).
std::vector<models::MessageSearchResult> search_messages(const Database& db, std::string_view query, int64_t limit,
                                                         int64_t offset);

// Conversations whose title contains the text (LIKE), most recently updated first.
std::vector<models::ConversationSearchResult> search_conversations(const Database& db, std::string_view query,
                                                                   int64_t limit);

}  // namespace lumadrift::app::db
