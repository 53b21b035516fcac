#pragma once
// One turn's auto-review state: the judge, its call settings, the posture, the conversation history
// and this turn's decided calls (the judge's transcript), the decision log and the reviews started
// ahead of time. (The gate keeps the turn's shell-call records itself.)
//
// When a model turn asks for several tool calls, the gate starts their reviews at once so that a
// later call's review runs while the earlier calls execute; when it reaches a call it takes over the
// review started for it, provided nothing the review depended on has changed. At most
// kPrefetchInFlight of those reviews call the judge at a time; the rest wait for a slot, so a model
// turn with many calls cannot fan out unbounded provider requests.
//
// Threads: every member may be called from any task. Each field has its own mutex, held only for a
// copy or a short update, never across a wait; the one nested order is settings, then budget key.
// Dropping the last reference aborts every review still prefetched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/judgment/decision_log.h"
#include "agent-core/src/judgment/engine.h"
#include "agent-core/src/judgment/ruleset.h"
#include "agent-core/src/judgment/transcript.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/semaphore.h"

namespace lumadrift::agent::judgment {

inline constexpr size_t kPrefetchInFlight = 3;
inline constexpr std::chrono::seconds kReviewTimeout{600};

// What one review depends on; a prefetched review is reused only when all of it is unchanged.
struct ReviewInputs {
  permission::JudgmentRequest request;
  AssembledTranscript transcript;
  Posture posture;
  JudgeSettings settings;
  bool operator==(const ReviewInputs&) const = default;
};

// A review running on its own task; `abort` cancels its judge call.
struct PendingReview {
  runtime::JoinHandle<Review> task;
  runtime::CancellationToken abort;
};

// Runs the review under `timeout`; past it, a failed review "the review did not finish in time".
// `expire` ends the wait early just as the time-out does (tests use it to expire on an event).
Review timed_review(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings, const Posture& posture,
                    const AssembledTranscript& transcript, const permission::JudgmentRequest& request,
                    const runtime::CancellationToken& cancel, const std::string& label,
                    std::chrono::nanoseconds timeout, const runtime::CancellationToken& expire = {});

class JudgeSession {
 public:
  // Called with the judge's eligibility key and the raised bound after a review needed more.
  using BudgetRaiser = std::function<void(const std::string& key, uint32_t tokens)>;

  static std::shared_ptr<JudgeSession> create(std::shared_ptr<JudgeModel> judge, JudgeSettings settings,
                                              Posture posture, std::vector<TranscriptEntry> history,
                                              std::optional<DecisionLog> decision_log,
                                              runtime::CancellationToken cancel);
  JudgeSession(const JudgeSession&) = delete;
  JudgeSession& operator=(const JudgeSession&) = delete;
  ~JudgeSession();

  const std::shared_ptr<JudgeModel>& judge() const { return judge_; }
  const runtime::CancellationToken& cancellation() const { return cancel_; }
  JudgeSettings settings() const;
  Posture posture() const;
  std::optional<std::string> budget_key() const;

  void set_budget_key(std::optional<std::string> key);
  void set_budget_raiser(BudgetRaiser raiser);
  // Names sorted and without duplicates by the caller.
  void set_mcp_servers(std::vector<std::string> servers);

  void push_turn_input(const std::string& tool, const nlohmann::json& arguments);
  // History, then this turn's decided calls, then `extra`, within 10 user turns and 8,000 tokens.
  AssembledTranscript transcript_with(const std::vector<TranscriptEntry>& extra) const;
  // The inputs a review of this request would use now.
  ReviewInputs current_inputs(const permission::JudgmentRequest& request,
                              const std::vector<TranscriptEntry>& extra = {}) const;

  // Replaces the prefetched reviews (aborting leftovers) by reviews of these calls, each started
  // with its own inputs; at most kPrefetchInFlight of them call the judge at a time.
  struct PrefetchCall {
    std::string tool;
    nlohmann::json arguments;
    ReviewInputs inputs;
  };
  void prefetch(std::vector<PrefetchCall> calls);
  // The first prefetched review of this tool with equal arguments, removed from the list; returned
  // only when `current` equals the inputs it was started with, otherwise aborted.
  std::optional<PendingReview> take_prefetched(const std::string& tool, const nlohmann::json& arguments,
                                               const std::optional<ReviewInputs>& current);
  size_t prefetched_count() const;

  // A review run now under the session's token and the given time-out.
  Review run_review(const ReviewInputs& inputs, const std::string& label,
                    std::chrono::nanoseconds timeout = kReviewTimeout) const;

  // Raises the call settings' output budget (and the cached eligibility's) when `budget` is larger.
  void keep_budget(uint32_t budget);
  // Writes the record on the blocking pool; without a decision log it is dropped.
  void record(DecisionRecord record) const;
  // The task of the last `record`, for callers (tests, shutdown) that must see the write land.
  std::optional<runtime::JoinHandle<void>> take_last_write();

 private:
  JudgeSession(std::shared_ptr<JudgeModel> judge, JudgeSettings settings, Posture posture,
               std::vector<TranscriptEntry> history, std::optional<DecisionLog> decision_log,
               runtime::CancellationToken cancel);

  struct Prefetch {
    std::string tool;
    nlohmann::json arguments;
    ReviewInputs inputs;
    PendingReview review;
  };

  const std::vector<TranscriptEntry> history_;
  const std::optional<DecisionLog> decision_log_;
  const std::shared_ptr<JudgeModel> judge_;
  const runtime::CancellationToken cancel_;
  const std::shared_ptr<runtime::Semaphore> in_flight_;

  mutable std::mutex settings_mutex_;
  JudgeSettings settings_;
  mutable std::mutex budget_key_mutex_;
  std::optional<std::string> budget_key_;
  BudgetRaiser budget_raiser_;
  mutable std::mutex posture_mutex_;
  Posture posture_;
  mutable std::mutex turn_inputs_mutex_;
  std::vector<TranscriptEntry> turn_inputs_;
  mutable std::mutex prefetched_mutex_;
  std::vector<Prefetch> prefetched_;
  mutable std::mutex writes_mutex_;
  mutable std::optional<runtime::JoinHandle<void>> last_write_;
};

}  // namespace lumadrift::agent::judgment
