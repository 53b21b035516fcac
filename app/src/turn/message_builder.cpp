/*
 * Builds the list of messages for one model request from a conversation's stored messages and the
 * message being answered. The system prompt comes first, then a compaction's boundary message if
 * one applies, the replayed history, and the current message last. Stored messages become rows
 * together with their steps and attachments, and each row is then split into a message and its
 * tool results. Each tool result leaves a record with its index in the output, which the pruning
 * uses to rewrite old results in place, so until then messages may only be appended.
 */
#include "app/src/turn/message_builder.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "agent-core/src/context/pair_history.h"
#include "agent-core/src/context/pruning.h"
#include "app/src/db/attachments.h"
#include "app/src/db/compactions.h"
#include "app/src/db/messages.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/archive_projection.h"
#include "app/src/turn/bash_copies.h"
#include "app/src/turn/replay_steps.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

namespace ctx = agent::context;

// A store read whose failure only means "nothing".
template <typename F>
auto or_empty(F&& read) -> decltype(read()) {
  // The result type needs a default value. A caller cannot tell a failed read from an empty one,
  // and exceptions not derived from std::exception still pass through.
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

std::string_view role_text(ctx::ChatRole role) {
  switch (role) {
    case ctx::ChatRole::System: return "system";
    case ctx::ChatRole::User: return "user";
    case ctx::ChatRole::Assistant: return "assistant";
    case ctx::ChatRole::Tool: return "tool";
  }
  // Reached only with a value outside the four cases. Leaving out a default label lets compilers
  // that check enum switches point to a role added later.
  return "user";
}

// Without steps the row holds just the reply's text.
ctx::HistoryRow assistant_row(const models::Message& message, const ReplaySteps* steps) {
  ctx::HistoryRow row{.role = ctx::ChatRole::Assistant, .content = message.content};
  if (!steps) return row;
  std::string reasoning;
  for (size_t i = 0; i < steps->thinking.size(); ++i) {
    if (i > 0) reasoning += '\n';
    reasoning += steps->thinking[i].content;
  }
  // Reasoning made only of blanks is left unset, so the row does not claim any.
  if (!ctx::is_blank(reasoning)) row.reasoning = std::move(reasoning);
  const auto& calls = steps->tool_calls;
  for (const auto& call : calls)
    row.tool_calls.push_back({call.id, call.tool_name, call.tool_input.value_or(""), call.call_id, call.tool_output});
  // Collects the text written before the first call. The smallest order is searched for, so the
  // calls need not be sorted: with blocks at 0 and 3 and calls at 2 and 1, first_call is 1 and
  // only block 0 is taken.
  if (!calls.empty()) {
    int32_t first_call = calls.front().display_order;
    for (const auto& call : calls) first_call = std::min(first_call, call.display_order);
    for (const auto& block : steps->content_blocks)
      if (block.display_order < first_call) row.call_text += block.content;
  }
  return row;
}

}  // namespace

// The boundary takes the user role. With an archive it holds the summary, the head and tail text
// and the archived frames as images; without one, the summary alone.
ChatMessage compaction_boundary_message(const Database& db, const models::Compaction& compaction) {
  ChatMessage message{.role = "user"};
  if (auto archive = archive_for_projection(db, compaction)) {
    message.content = fmt::format(
        "The earlier part of this conversation was compacted. {}\n\n<archive-head>\n{}\n</archive-head>\n\n"
        "<archive-tail>\n{}\n</archive-tail>",
        compaction.summary, archive->head_text, archive->tail_text);
    message.images = archive_images(archive->frames);
  } else {
    message.content =
        fmt::format("The earlier part of this conversation was compacted. Summary of the previous context:\n\n{}",
                    compaction.summary);
  }
  return message;
}

void apply_tool_output_pruning(std::vector<ChatMessage>& messages, const std::vector<ToolOutputRecord>& records) {
  if (records.empty()) return;
  // Built in the order of the records, so that entry i of both plans below belongs to record i.
  std::vector<ctx::ToolOutputRef> refs;
  refs.reserve(records.size());
  for (const auto& r : records) refs.push_back({r.tool_name, r.tokens, r.uneventful});
  const auto prune = ctx::plan_prune(refs, ctx::PrunePolicy::defaults());
  const auto elide = ctx::plan_elide_uneventful(refs, kUneventfulKeepRecent);
  for (size_t i = 0; i < records.size(); ++i) {
    auto& content = messages[records[i].message_index].content;
    // Pruning wins when both plans pick the same result, so the notice with the token count is the
    // one the model sees.
    if (prune[i]) {
      content = ctx::truncation_notice(records[i].tokens);
    } else if (elide[i]) {
      content = "[Uneventful result elided]";
    }
  }
}

namespace {

// The stored messages the history replays: the branch without the message being answered, from a
// compaction's first kept message on (its boundary message goes to `out` first), at most the
// context's count of the latest. None when the branch cannot be read.
std::optional<std::vector<models::Message>> replayed_messages(const Database& db, const ChatMessagesInput& input,
                                                              std::vector<ChatMessage>& out) {
  std::optional<std::vector<models::Message>> branch;
  try {
    branch = db::list_messages_by_conversation(db, input.conversation_id, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  if (!branch) return branch;
  auto& messages = *branch;
  // The message being answered may already be stored, and build_chat_messages appends it itself;
  // kept here, it would be sent twice.
  std::erase_if(messages, [&](const auto& m) { return m.id == input.current_message_id; });
  std::optional<models::Compaction> compaction;
  // If this read fails, the branch is replayed as if it had never been compacted.
  try {
    compaction = db::latest_active_compaction(db, input.conversation_id);
  } catch (const std::exception&) {
  }
  if (compaction) {
    const auto kept = std::find_if(messages.begin(), messages.end(),
                                   [&](const auto& m) { return m.id == compaction->first_kept_message_id; });
    // When the first kept message is not in this branch, or is already its first, there is nothing
    // to replace and no boundary is added.
    if (kept != messages.end() && kept != messages.begin()) {
      out.push_back(compaction_boundary_message(db, *compaction));
      messages.erase(messages.begin(), kept);
    }
  }
  // Counts what is left after the compaction; the boundary is already in the output and is not
  // counted. With 10 messages and a count of 4, the first 6 are erased. No count, or one that is
  // not above 0, means no limit.
  if (input.context_message_count && *input.context_message_count > 0 &&
      static_cast<uint64_t>(*input.context_message_count) < messages.size()) {
    LD_LOG_INFO("📊 [message_builder] Limiting context to {} messages (had {})", *input.context_message_count,
                messages.size());
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(*input.context_message_count));
  }
  return branch;
}

// The user messages' attachments, and which of the latest user messages list theirs again.
struct HistoryAttachments {
  std::map<std::string, std::vector<models::UserAttachment>> by_message;
  std::set<std::string> recent;
};

HistoryAttachments history_attachments(const Database& db, const std::vector<models::Message>& messages) {
  HistoryAttachments out;
  std::vector<std::string> user_ids;
  for (const auto& m : messages)
    if (m.sender_type == "user") user_ids.push_back(m.id);
  out.by_message = or_empty([&] { return db::get_message_attachments_batch(db, user_ids); });
  // Walks back from the newest message. User messages without an attachment entry are passed over
  // and do not use up the limit.
  for (auto it = messages.rbegin(); it != messages.rend() && out.recent.size() < kRecentAttachmentMessages; ++it)
    if (it->sender_type == "user" && out.by_message.contains(it->id)) out.recent.insert(it->id);
  return out;
}

// Rows, and per row the stored calls by position, so each replayed call is matched with its own
// output even when a provider reused ids such as "call_0" across turns.
struct HistoryRows {
  std::vector<ctx::HistoryRow> rows;
  std::vector<std::vector<models::ToolCall>> calls;
};

HistoryRows history_rows(const Database& db, const ChatMessagesInput& input, const ReferenceFn& reference,
                         const std::vector<models::Message>& messages, HistoryAttachments& attachments) {
  // The steps of every replayed reply in a few batched reads; a failed read replays the replies
  // without their calls and reasoning.
  std::vector<std::string> reply_ids;
  for (const auto& m : messages)
    if (models::is_reply(m)) reply_ids.push_back(m.id);
  const auto steps = or_empty([&] { return read_replay_steps(db, reply_ids); });
  HistoryRows out;
  // Both lists grow by one entry in each branch, which keeps them aligned by index. Messages that
  // are neither from the user nor a reply add to neither.
  for (const auto& m : messages) {
    if (m.sender_type == "user") {
      ctx::HistoryRow row{.role = ctx::ChatRole::User, .content = m.content};
      // The set stays empty when the read tool is not available, so no manifest is added then.
      if (attachments.recent.contains(m.id)) {
        if (auto manifest = history_attachment_manifest(reference, attachments.by_message[m.id], input.bash_copies))
          row.content += "\n\n" + *manifest;
      }
      out.rows.push_back(std::move(row));
      out.calls.emplace_back();
    } else if (models::is_reply(m)) {
      const auto found = steps.find(m.id);
      const ReplaySteps* own = found == steps.end() ? nullptr : &found->second;
      out.rows.push_back(assistant_row(m, own));
      out.calls.push_back(own ? own->tool_calls : std::vector<models::ToolCall>{});
    }
  }
  return out;
}

// Each row is paired on its own, so the results that follow a call message are exactly that row's
// stored calls, by position. Every tool result is recorded for the pruning.
void append_paired(const HistoryRows& history, std::vector<ChatMessage>& out, std::vector<ToolOutputRecord>& records) {
  for (size_t r = 0; r < history.rows.size(); ++r) {
    const auto& calls = history.calls[r];
    size_t result = 0;
    for (const auto& p : ctx::pair_history({history.rows[r]})) {
      if (p.role == ctx::ChatRole::Tool) {
        // A result without a stored call at its position gets an empty tool name instead of
        // reading past the end.
        const std::string tool_name = result < calls.size() ? calls[result].tool_name : std::string();
        ++result;
        ChatMessage tool{.role = "tool", .content = p.content, .tool_call_id = p.tool_call_id, .call_id = p.call_id};
        tool.tool_name = tool_name;
        // The size is taken before the message is appended, so it is that message's own index:
        // with 5 messages in the output, the record says 5.
        records.push_back(
            {tool_name, out.size(), ctx::estimate_tokens(p.content), ctx::is_uneventful(tool_name, p.content)});
        out.push_back(std::move(tool));
        continue;
      }
      ChatMessage message{.role = std::string(role_text(p.role)), .content = p.content, .reasoning = p.reasoning};
      for (size_t k = 0; k < p.tool_calls.size(); ++k) {
        const auto& call = p.tool_calls[k];
        message.tool_calls.push_back(ToolCallData{call.id, call.call_id, call.name, call.arguments,
                                                  k < calls.size() ? calls[k].tool_output : std::nullopt});
      }
      out.push_back(std::move(message));
    }
  }
}

// The message being answered, with its attachments' manifest, images and files.
ChatMessage current_message(const ChatMessagesInput& input, const ReferenceFn& reference) {
  auto projected = project_file_attachments(reference, input.files, input.stored_files, input.read_tool_available);
  ChatMessage current{.role = "user"};
  current.content = input.user_prompt ? fmt::format("{}\n\n{}", *input.user_prompt, input.user_text) : input.user_text;
  // The copies must be applied before the manifest is rendered, since it is made from these
  // entries.
  if (input.bash_copies) input.bash_copies->apply(projected.entries);
  if (const auto manifest = render_attachment_manifest(projected.entries); !manifest.empty())
    current.content += "\n\n" + manifest;
  for (const auto& image : input.images) current.images.push_back(ImageData{image.data, image.mime_type});
  current.files = std::move(projected.files);
  return current;
}

}  // namespace

std::vector<ChatMessage> build_chat_messages(const Database& db, const ChatMessagesInput& input) {
  std::vector<ChatMessage> out;
  // Without a prompt in the input, the default one is used.
  out.push_back(
      ChatMessage{.role = "system", .content = input.system_prompt.value_or(std::string(kDefaultSystemPrompt))});
  const ReferenceFn reference = [](std::string_view storage_path) { return attachment_reference(storage_path); };
  std::vector<ToolOutputRecord> records;
  if (input.include_history) {
    if (auto messages = replayed_messages(db, input, out)) {
      HistoryAttachments attachments;
      if (input.read_tool_available) attachments = history_attachments(db, *messages);
      append_paired(history_rows(db, input, reference, *messages, attachments), out, records);
    }
  }
  // Runs while the recorded indices are still valid, and does nothing when no history was
  // replayed.
  apply_tool_output_pruning(out, records);
  out.push_back(current_message(input, reference));
  return out;
}

}  // namespace lumadrift::app::chat
