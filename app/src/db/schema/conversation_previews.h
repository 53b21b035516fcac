#pragma once
// The stored previews of the conversation list: for each conversation whose active message is live
// and its own, that message's content, kept by triggers on `conversations` and `messages`, so every
// statement that writes either table (the store's, a sync merge's, an older program's) keeps it.
//
// A row is only ever the conversation's exact preview; a conversation without a row has its preview
// computed from the messages as before (no live active message: the newest live one, or none). The
// triggers never search a conversation's messages, so bulk writes cost a few seeks a row.
//
// The listing reads the previews in one pass over a small table instead of a seek into the messages
// for each conversation, which read a page of the large table for every row.

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The table, its triggers and its rows for the conversations as they are, in the caller's
// transaction. Running it again changes nothing.
void create_conversation_previews(sqlite::Connection& db);

}  // namespace lumadrift::app
