// The search box over all stored chats: ranked message hits with marked excerpts, and up to five
// conversations whose title holds the text.

#include <chrono>

#include "app/src/commands/handlers.h"
#include "app/src/models/json_value.h"
#include "app/src/models/message.h"
#include "app/src/search/fts.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::handlers {

json search_chat_history(CommandCall& call) {
  const auto started = std::chrono::steady_clock::now();
  const auto query = call.arg<std::string>("query");
  const int64_t limit = call.arg<std::optional<int64_t>>("limit").value_or(20);
  const int64_t offset = call.arg<std::optional<int64_t>>("offset").value_or(0);
  std::shared_ptr<const Database> database = call.state().db;

  // The title filter reads every conversation's title; it runs on a connection of its own beside the
  // message ranking, so a search waits for the longer of the two rather than for both. It goes to the
  // blocking pool: this command holds a worker of the task pool while it waits for it.
  auto titles = runtime::spawn_blocking([database, query] { return db::search_conversations(*database, query, 5); });
  models::SearchResults results;
  // Asked before the search, so hits read while a rebuild was still running are never called whole.
  results.partial = db::fts_index_partial(*database);
  // A page of no hits is asked for, e.g. by a title-only view: the store would read 0 as "default".
  // Should the ranking fail, the title task keeps its own references and ends on its own.
  if (limit != 0) results.messages = db::search_messages(*database, query, limit, offset);
  results.conversations = titles.join();
  results.total_message_count = results.messages.size();
  results.search_time_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return models::to_json_value(results);
}

}  // namespace lumadrift::app::handlers
