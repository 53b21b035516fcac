#pragma once
// Everything a message carries besides its text, gathered for the page: attachments, contexts and
// process steps.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/message.h"

namespace lumadrift::app::db {

models::MessageResources get_message_resources(const Database& db, std::string_view message_id);

// The resources of the given ids by id, leaving out every message that has none (no attachment,
// context or step): the page asks for whole screens of messages, most of them plain text.
std::map<std::string, models::MessageResources> get_message_resources_batch(
    const Database& db, const std::vector<std::string>& message_ids);

}  // namespace lumadrift::app::db
