// Message contexts: links of messages to fetched pages, and the merged context list of a message.

#include "app/src/db/contexts.h"

#include "app/src/db/database.h"
#include "app/src/db/display_order.h"
#include "app/src/db/web_context.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

std::string_view context_kind_text(ContextKind kind) {
  return kind == ContextKind::FetchResult ? "fetch_result" : "search_result";
}

std::vector<models::ContextEnrichment> message_contexts(sqlite::Connection& db, std::string_view message_id) {
  DisplayOrderMerge<models::ContextEnrichment> merge;
  for (auto& s : search_results_of_message(db, message_id)) {
    // Read before `s` is moved into the context.
    const auto order = s.display_order;
    std::string created_at = s.created_at;
    merge.add(order, std::move(created_at), models::ContextEnrichment(std::move(s)));
  }
  struct Link {
    std::string context_type;
    std::string context_id;
    int32_t display_order;
  };
  std::vector<Link> links;
  {
    auto st = db.query(
        "SELECT context_type, context_id, display_order FROM message_contexts WHERE message_contexts.deleted_at IS "
        "NULL AND message_id = ? ORDER BY display_order, created_at",
        message_id);
    while (st.step()) {
      links.push_back({st.get<std::string>(0), st.get<std::string>(1), st.get<std::optional<int32_t>>(2).value_or(0)});
    }
  }
  for (const auto& link : links) {
    if (link.context_type != "fetch_result") continue;
    // A page that is gone (tombstoned, missing) is left out; a failing read fails the listing rather
    // than silently showing fewer contexts.
    auto page = live_fetch_result(db, link.context_id);
    if (!page) continue;
    std::string created_at = page->created_at;
    merge.add(link.display_order, std::move(created_at), models::ContextEnrichment(std::move(*page)));
  }
  return std::move(merge).take();
}

void db::link_message_context(const Database& db, std::string_view message_id, ContextKind kind,
                              std::string_view record_id, std::optional<int32_t> display_order) {
  // The table's CHECK allows fetch results only, and INSERT OR IGNORE would swallow that violation
  // as silently as a repeated link: refuse the other kind here so the caller learns of it.
  if (kind != ContextKind::FetchResult) {
    throw Error::format("Cannot link a {} as a message context: search results belong to their message directly",
                        context_kind_text(kind));
  }
  db.main().execute(
      "INSERT OR IGNORE INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      uuid_v7(), message_id, context_kind_text(kind), record_id, display_order.value_or(0), now_rfc3339());
}

std::vector<models::ContextEnrichment> db::get_message_contexts(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return message_contexts(*conn, message_id);
}

}  // namespace lumadrift::app
