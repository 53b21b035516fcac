#pragma once
// The message list of one chat turn, in this order: the system prompt; a boundary message standing
// for the compacted older part of the conversation; the replayed active branch (user messages,
// replies with their reasoning, stored tool calls each followed by its result); the current user
// message with its images, files and attachments manifest. Old tool outputs are shortened by the
// pruning plan; images and files of earlier messages are never sent again (the history manifests
// name them for the read tool).
//
// The builder never fails: a store error only shrinks what is replayed. Blocking store calls, one
// after another; run it on the turn's task.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "app/src/db/database.h"
#include "app/src/models/compaction.h"
#include "app/src/turn/attachment_manifest.h"

namespace lumadrift::app::chat {

class BashCopies;

inline constexpr std::string_view kDefaultSystemPrompt = "You are a helpful, harmless, and honest AI assistant.";
inline constexpr size_t kRecentAttachmentMessages = 20;
inline constexpr size_t kUneventfulKeepRecent = 8;

struct ChatMessagesInput {
  std::optional<int64_t> context_message_count;  // absent, 0 or negative: no limit
  std::string conversation_id;
  std::string current_message_id;  // the turn's stored user message, never replayed
  std::string user_text;
  std::optional<std::string> user_prompt;  // placed before the user text
  std::optional<std::string> system_prompt;
  std::vector<ParsedImage> images;
  std::vector<FileData> files;
  std::vector<std::optional<StoredFile>> stored_files;  // one per file
  const BashCopies* bash_copies = nullptr;              // only when the shell tool is on
  bool include_history = true;
  bool read_tool_available = false;
};

std::vector<ChatMessage> build_chat_messages(const Database& db, const ChatMessagesInput& input);

// The role "user" message that stands for the compacted part.
ChatMessage compaction_boundary_message(const Database& db, const models::Compaction& compaction);

// One replayed tool result as the pruning plan sees it.
struct ToolOutputRecord {
  std::string tool_name;  // empty when the call is unknown
  size_t message_index = 0;
  uint64_t tokens = 0;
  bool uneventful = false;
};

// Replaces the content of pruned ("[Output truncated - ~N tokens]") and elided
// ("[Uneventful result elided]") tool messages; ids stay, so every result still answers its call.
void apply_tool_output_pruning(std::vector<ChatMessage>& messages, const std::vector<ToolOutputRecord>& records);

}  // namespace lumadrift::app::chat
