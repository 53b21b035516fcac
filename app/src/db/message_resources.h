#pragma once
// Everything a message carries besides its text, gathered for the page: attachments, contexts and
// process steps.

#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/message.h"

namespace lumadrift::app::db {

models::MessageResources get_message_resources(const Database& db, std::string_view message_id);

// One record per given id, in the given order.
std::vector<models::MessageResources> get_message_resources_batch(const Database& db,
                                                                  const std::vector<std::string>& message_ids);

}  // namespace lumadrift::app::db
