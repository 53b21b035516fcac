// Everything shown beside a message: its attachments, its contexts and its process steps.

#include "app/src/db/message_resources.h"

#include "app/src/db/attachments.h"
#include "app/src/db/contexts.h"
#include "app/src/db/database.h"
#include "app/src/db/steps.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

models::MessageResources db::get_message_resources(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  models::MessageResources r;
  r.attachments = message_attachments(*conn, message_id);
  r.contexts = message_contexts(*conn, message_id);
  r.steps = message_steps(*conn, message_id);
  return r;
}

std::map<std::string, models::MessageResources> db::get_message_resources_batch(
    const Database& db, const std::vector<std::string>& message_ids) {
  // One after another on one connection: the gatherings only read, each is a handful of indexed
  // statements, and the first failure ends the batch with no partial answer.
  std::map<std::string, models::MessageResources> out;
  if (message_ids.empty()) return out;
  auto conn = db.main().acquire();
  for (const auto& id : message_ids) {
    models::MessageResources r;
    r.attachments = message_attachments(*conn, id);
    r.contexts = message_contexts(*conn, id);
    r.steps = message_steps(*conn, id);
    if (r.attachments.empty() && r.contexts.empty() && r.steps.empty()) continue;
    out.insert_or_assign(id, std::move(r));
  }
  return out;
}

}  // namespace lumadrift::app
