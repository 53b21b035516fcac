#include "app/src/db/stopped_replies.h"

#include <set>

#include "platform/base/time.h"

namespace lumadrift::app::db {
namespace {

constexpr std::string_view kPrefix = "stopped_reply:";

}  // namespace

void mark_reply_stopped(const Database& db, std::string_view message_id) {
  db.local().execute("INSERT OR IGNORE INTO local_meta (key, value, updated_at) VALUES (?, '1', ?)",
                     std::string(kPrefix) + std::string(message_id), now_rfc3339());
}

std::vector<std::string> stopped_replies(const Database& db, std::string_view conversation_id) {
  // The two files share no statement: the marks are read first, then matched against the
  // conversation's live messages.
  std::set<std::string> marked;
  {
    auto c = db.local().acquire();
    // Keys from the prefix up to the prefix with its last character raised: exactly those that start with it.
    std::string end(kPrefix);
    ++end.back();
    auto st = c->query("SELECT key FROM local_meta WHERE key >= ? AND key < ?", std::string(kPrefix), end);
    while (st.step()) marked.insert(st.get<std::string>(0).substr(kPrefix.size()));
  }
  std::vector<std::string> out;
  if (marked.empty()) return out;
  auto c = db.main().acquire();
  auto st = c->query("SELECT id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL ORDER BY created_at, id",
                     std::string(conversation_id));
  while (st.step()) {
    std::string id = st.get<std::string>(0);
    if (marked.contains(id)) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace lumadrift::app::db
