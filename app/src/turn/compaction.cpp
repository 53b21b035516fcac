#include "app/src/turn/compaction.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agent-core/src/context/pruning.h"
#include "agent-core/src/providers/thinking.h"
#include "agent-core/src/snapcompact/build_archive.h"
#include "app/src/agent/call_provider.h"
#include "app/src/db/compactions.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/turn/archive_projection.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

namespace cmp = agent::compaction;
namespace snap = agent::snapcompact;

constexpr std::string_view kSummarySystemPrompt =
    "You are a summarization engine. You read a conversation transcript and output exactly one structured handoff "
    "summary for another LLM to resume the task. You never output anything besides the structured summary.";

// The conversations that have a run going.
struct RunningRuns {
  // Guards the set below, which runs on different threads share.
  std::mutex mutex;
  std::set<std::string> conversations;
};

RunningRuns& running_runs() {
  static auto* runs = new RunningRuns;  // immortal: detached runs may outlive static destruction
  return *runs;
}

// Holds the conversation's slot for one run; empty when another run has it.
class RunSlot {
 public:
  // Checking and claiming are one step under the lock: insert reports false when the id is already
  // present. A losing run does not wait for the winner, it just ends up with held() false.
  explicit RunSlot(std::string conversation_id) : conversation_id_(std::move(conversation_id)) {
    auto& runs = running_runs();
    std::lock_guard lock(runs.mutex);
    held_ = runs.conversations.insert(conversation_id_).second;
  }
  // A copy would erase the id when destroyed and free the slot while the original's run is still
  // going.
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot() {
    // A slot that lost the claim must leave the id alone, since it belongs to the run that holds
    // it.
    if (!held_) return;
    auto& runs = running_runs();
    std::lock_guard lock(runs.mutex);
    runs.conversations.erase(conversation_id_);
  }
  bool held() const { return held_; }

 private:
  std::string conversation_id_;
  bool held_ = false;
};

std::string archive_notice(const snap::SnapcompactArchive& archive) {
  return fmt::format(
      "Conversation history before this point was archived as {} bitmap frames (snapcompact): the frames are a "
      "verbatim visual archive of the earlier transcript. Text slices from the archive's chronological edges follow; "
      "{} characters of the middle were dropped by the frame budget.",
      archive.frames.size(), archive.chars_dropped);
}

}  // namespace

// The reserve is the larger of a fixed floor and a share of the window. With a floor of 16000 and
// a share of 0.15, say, a window of 200000 would reserve 30000 and give 170000.
uint64_t compaction_threshold(int64_t context_window) {
  const auto reserve =
      std::max(kReserveFloor, static_cast<int64_t>(std::floor(static_cast<double>(context_window) * kReserveFraction)));
  // For a window smaller than the reserve the difference is negative and would turn into a huge
  // unsigned number that no history reaches. Zero makes every non-empty history qualify instead.
  return reserve > context_window ? 0 : static_cast<uint64_t>(context_window - reserve);
}

// One message can yield several items with the same id: a reply with one finished call and some
// text gives a call, its result and the text, in that order. Messages that are neither from the
// user nor replies are left out.
std::vector<cmp::HistoryItem> load_history_items(const Database& db, std::string_view conversation_id) {
  const auto messages = db::list_messages_by_conversation(db, conversation_id, std::nullopt, std::nullopt);
  std::unordered_map<std::string, std::vector<models::ToolCall>> calls_by_reply;
  try {
    calls_by_reply = db::get_tool_calls_of_replies(db, messages);
  } catch (const std::exception& e) {
    // Going on without the calls would undercount the tokens and drop tool work from the summary,
    // so the load fails as a whole.
    throw Error::format("Failed to read the tool calls of the replies of {}: {}", conversation_id, e.what());
  }

  std::vector<cmp::HistoryItem> items;
  for (const auto& message : messages) {
    if (message.sender_type == "user") {
      items.push_back({message.id, message.content, std::nullopt, cmp::HistoryItemKind::User});
    } else if (models::is_reply(message)) {
      if (const auto found = calls_by_reply.find(message.id); found != calls_by_reply.end()) {
        for (const auto& call : found->second) {
          items.push_back({message.id, call.tool_input.value_or(""), call.tool_name, cmp::HistoryItemKind::ToolCall});
          if (call.tool_output)
            items.push_back({message.id, *call.tool_output, call.tool_name, cmp::HistoryItemKind::ToolResult});
        }
      }
      // A reply that only called tools has blank text and gets no Assistant item. The trim is just
      // for this test; the stored content stays untrimmed.
      if (!utf8::trim_white_space(message.content).empty())
        items.push_back({message.id, message.content, std::nullopt, cmp::HistoryItemKind::Assistant});
    }
  }
  return items;
}

SummaryCall provider_summary_call() {
  return [](const AuxModel& model, std::vector<ChatMessage> messages, const CallLimits& limits) {
    return call_provider(model, std::move(messages), limits);
  };
}

// Takes no slot and lets errors out, so a direct caller has to prevent overlapping runs and handle
// exceptions itself.
void run_post_turn_compaction_inner(const AppState& state, const std::string& conversation_id,
                                    const SummaryCall& summarise) {
  const Database& db = *state.db;
  const AuxModel provider = get_conversation_provider_info(db, conversation_id);
  const models::ModelCapabilities capabilities =
      state.capabilities ? state.capabilities->resolve(provider.provider_type, provider.model_id)
                         : models::ModelCapabilities{};
  const int64_t window = capabilities.max_context_length.value_or(kDefaultContextWindow);

  const auto all_items = load_history_items(db, conversation_id);
  if (all_items.empty()) return;

  const std::optional<models::Compaction> previous = db::latest_active_compaction(db, conversation_id);
  // Stays 0 when there is no previous record or its first kept message is not found, so the whole
  // history is counted.
  size_t start = 0;
  uint64_t prior_tokens = 0;
  if (previous) {
    for (size_t i = 0; i < all_items.size(); ++i) {
      // Stopping at the first match matters because a reply's calls, results and text share one
      // id, and all of them were kept.
      if (all_items[i].message_id == previous->first_kept_message_id) {
        start = i;
        break;
      }
    }
    // The previous record takes up context too, so its size counts towards the threshold.
    prior_tokens = prior_projection_tokens(db, *previous, provider.provider_type);
  }
  const std::vector<cmp::HistoryItem> items(all_items.begin() + static_cast<std::ptrdiff_t>(start), all_items.end());
  const uint64_t tokens_before = prior_tokens + cmp::total_tokens(items);
  if (tokens_before < compaction_threshold(window)) return;

  const auto cut = cmp::find_cut_point(items, kKeptTokens);
  if (!cut) {
    LD_LOG_INFO("📦 [compaction] no valid cut point for {} (single long turn)", conversation_id);
    return;
  }
  // The cut is an index into items, not all_items. With ten items and a cut of 7, items 0 to 6 are
  // compacted and the message of item 7 is the first one kept.
  const std::vector<cmp::HistoryItem> compacted(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(*cut));
  const std::string first_kept = items[*cut].message_id;
  const auto sections = cmp::build_transcript(compacted, cmp::TranscriptLimits{});

  // Unknown vision support counts as none and leads to the text summary.
  if (capabilities.supports_vision.value_or(false)) {
    // The previous archive's full source when there is one: the record stores the whole transcript,
    // so it reads back alone on every device whatever other records it has.
    const std::string source = merged_transcript_source(previous_transcript_source(db, previous),
                                                        cmp::render_transcript(sections, cmp::DimMarkers::On));
    // An archive that cannot be drawn (a font that fails to load) leaves the text summary below.
    std::optional<snap::SnapcompactArchive> archive;
    try {
      archive = snap::build_archive(source, provider.provider_type);
    } catch (const Error& e) {
      LD_LOG_WARN("📦 [compaction] no archive for {} ({}); summarising as text instead", conversation_id, e.message());
    }
    if (archive) {
      const std::string archive_json = snap::archive_to_json(snap::persisted_shell(*archive));
      db::create_compaction(db, {conversation_id, archive_notice(*archive), first_kept,
                                 static_cast<int64_t>(tokens_before), "snapcompact", archive_json});
      LD_LOG_INFO("📦 [compaction] snapcompact archived {} items ({} frames) for {}", *cut, archive->frames.size(),
                  conversation_id);
      // Without this return a text summary would be recorded as well, for the same cut.
      return;
    }
  }

  ConversationModel conversation{provider, vision_support(capabilities.supports_vision)};
  const AuxModel tiny = resolve_aux_tiny(db, conversation);
  const std::string transcript = cmp::render_transcript(sections, cmp::DimMarkers::Off);
  // The transcript starts where the previous record ended, so the earlier summary has to go into
  // the prompt or its content would be missing from the new record.
  const std::optional<std::string> previous_summary =
      previous ? std::optional<std::string>(previous->summary) : std::nullopt;
  std::vector<ChatMessage> request;
  request.push_back(ChatMessage{.role = "system", .content = std::string(kSummarySystemPrompt)});
  request.push_back(
      ChatMessage{.role = "user", .content = cmp::build_summary_user_prompt(transcript, previous_summary)});
  // No cancel handle is passed, so the time limit is what bounds the wait.
  const ChatResponse reply =
      summarise(tiny, std::move(request), CallLimits{.cancel = std::nullopt, .time_limit = kSummaryTimeLimit});
  const std::string summary = cmp::clamp_summary(utf8::trim_white_space(reply.content));
  // An empty record would stand for everything before its cut and so erase that context.
  if (summary.empty()) throw Error("The summary model returned an empty reply");
  db::create_compaction(db, {conversation_id, summary, first_kept, static_cast<int64_t>(tokens_before), "soft",
                             std::nullopt});
  LD_LOG_INFO("📦 [compaction] soft summary recorded for {} ({} tokens before, ~{} summary tokens)", conversation_id,
              tokens_before, agent::context::estimate_tokens(summary));
}

// Failures end here as a log line and do not reach the caller. A skipped run is not queued; a
// later call measures the history afresh. The slot is released on every way out, after the
// handlers have run.
void run_post_turn_compaction(const AppState& state, const std::string& conversation_id) {
  const RunSlot slot(conversation_id);
  if (!slot.held()) {
    LD_LOG_INFO("📦 [compaction] a run for {} is still going; this one is skipped", conversation_id);
    return;
  }
  try {
    run_post_turn_compaction_inner(state, conversation_id);
  } catch (const std::exception& e) {
    LD_LOG_WARN("📦 [compaction] skipped for {}: {}", conversation_id, e.what());
  } catch (...) {
    LD_LOG_WARN("📦 [compaction] skipped for {}: {}", conversation_id, "unknown error");
  }
}

}  // namespace lumadrift::app::chat
