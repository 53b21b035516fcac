#pragma once
// The post-turn compaction: after a turn that ended normally, a task of its own estimates the next
// turn's context and, when it reaches the model's window less a reserve, condenses the older part of
// the conversation into one new compaction record. A model that reads images gets an image archive
// of the older transcript ("snapcompact"); any other gets a handoff summary written by the small
// auxiliary model ("soft"). Turn preparation projects the newest record from then on.
//
// One conversation never has two runs at once: a run started while another is still going is
// skipped (the next completed turn tries again), so two quick turns never store two records built
// from the same previous one.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/compaction/transcript.h"
#include "app/src/agent/call_provider.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/state/app_state.h"

namespace lumadrift::app::chat {

inline constexpr int64_t kDefaultContextWindow = 128000;
inline constexpr double kReserveFraction = 0.15;
inline constexpr int64_t kReserveFloor = 16384;
inline constexpr uint64_t kKeptTokens = 20000;
// How long the summary call may take. Nobody waits on it, and a local model reading a long
// transcript on a modest machine needs far longer than the two minutes of other one-shot calls.
inline constexpr std::chrono::seconds kSummaryTimeLimit{1800};

// The estimate at which a model with this window is compacted.
uint64_t compaction_threshold(int64_t context_window);

// The conversation's active branch as history items; a failed read (the tool calls of any reply
// among them) throws, since leaving calls out would understate the context and lose them from the
// summary for good.
std::vector<agent::compaction::HistoryItem> load_history_items(const Database& db, std::string_view conversation_id);

// The one model call of a soft summary: the small model, the system and user messages, and the
// limits the run sets on it. The program's call is `call_provider`.
using SummaryCall =
    std::function<ChatResponse(const AuxModel& model, std::vector<ChatMessage> messages, const CallLimits& limits)>;
SummaryCall provider_summary_call();

// One run; throws what fails. Stores at most one record.
void run_post_turn_compaction_inner(const AppState& state, const std::string& conversation_id,
                                    const SummaryCall& summarise = provider_summary_call());

// The task body: skips while the conversation has a run going, logs a failure as a warning, never
// throws.
void run_post_turn_compaction(const AppState& state, const std::string& conversation_id);

}  // namespace lumadrift::app::chat
