/*
 * Opens a new database in the fixture's own temporary folder and makes conversation and message
 * rows through the store's create functions.
 */
#include "app/src/db/testing/store_fixture.h"
#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"

namespace lumadrift::app::testing {

// dir is declared before db, so the folder exists when the files are opened and is removed only
// after db is destroyed.
StoreTest::StoreTest() : db(Database::open(dir.main_path())) {}

std::string StoreTest::conversation(std::string title) {
  models::CreateConversationRequest req;
  req.title = std::move(title);
  return db::create_conversation(db, req).id;
}

models::Message StoreTest::message(const std::string& conversation_id, std::string content,
                                   std::optional<std::string> parent_id, std::string sender_type) {
  models::CreateMessageRequest req;
  req.conversation_id = conversation_id;
  req.parent_id = std::move(parent_id);
  req.sender_type = std::move(sender_type);
  req.content = std::move(content);
  return db::create_message(db, req);
}

}  // namespace lumadrift::app::testing
