#pragma once
// Messages of the conversation tree, what hangs off them, and the history search answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/attachment.h"
#include "app/src/models/process_step.h"
#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Message {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> parent_id;  // absent for a root
  std::string sender_type;               // "user", "assistant", ...
  std::optional<std::string> sender_id;
  std::string content;
  std::optional<int64_t> tokens;
  std::string created_at;
};
const RecordSchema& record_schema(const Message*);

// Appends the JSON text of `list` exactly as the value tree of its records dumps it (members in name
// order, text that is not UTF-8 through the same replacing writer), without building the tree: a
// page of messages is what a burst of page loads asks for most.
void write_message_list_json(std::string& out, const std::vector<Message>& list);

// Whether `m` is a model's reply (its sender "assistant" or "model") rather than a user's message.
inline bool is_reply(const Message& m) { return m.sender_type == "assistant" || m.sender_type == "model"; }

// The live children of one parent (absent parent: the roots).
struct SiblingGroup {
  std::optional<std::string> parent_id;
  std::vector<std::string> message_ids;
};
const RecordSchema& record_schema(const SiblingGroup*);

struct CreateMessageRequest {
  std::optional<std::string> conversation_id;
  std::optional<std::string> parent_id;  // absent: under the active leaf; empty: a new root
  std::string sender_type;
  std::optional<std::string> sender_id;
  std::string content;
  std::optional<int64_t> tokens;
};
const RecordSchema& record_schema(const CreateMessageRequest*);

// Everything stored with one message.
struct MessageResources {
  std::vector<UserAttachment> attachments;
  std::vector<ContextEnrichment> contexts;
  std::vector<ProcessStep> steps;
};
const RecordSchema& record_schema(const MessageResources*);

struct MessageSearchResult {
  std::string message_id;
  std::string conversation_id;
  std::optional<std::string> conversation_title;
  std::string sender_type;
  std::string content_snippet;
  std::string created_at;
};
const RecordSchema& record_schema(const MessageSearchResult*);

struct ConversationSearchResult {
  std::string id;
  std::string title;
  std::string updated_at;
  std::optional<std::string> last_message;  // written as null when absent
};
const RecordSchema& record_schema(const ConversationSearchResult*);

struct SearchResults {
  std::vector<MessageSearchResult> messages;
  std::vector<ConversationSearchResult> conversations;
  uint64_t total_message_count = 0;
  double search_time_ms = 0;
  // The index was still being rebuilt: the hits are those of the messages it holds so far.
  bool partial = false;
};
const RecordSchema& record_schema(const SearchResults*);

}  // namespace lumadrift::app::models
