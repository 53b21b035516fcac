/*
 * Runs judge reviews on their own tasks, under a time-out, and holds the state of one turn that
 * those reviews depend on. Prefetched reviews are stored with the inputs they started from; taking
 * one compares these with the current inputs and hands over the running task or aborts it. Decided
 * calls must be pushed as the turn proceeds, because they are part of the transcript being
 * compared. Tasks capture copies rather than the session, so they can outlive it. Decision records
 * are written on separate blocking tasks.
 */
#include "agent-core/src/judgment/session.h"

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::judgment {
namespace {

// Whole seconds print as seconds, anything else as milliseconds with the remainder dropped: 600 s
// gives "600s", 1.5 s gives "1500ms".
std::string duration_text(std::chrono::nanoseconds d) {
  if (d.count() % 1'000'000'000 == 0) return fmt::format("{}s", d.count() / 1'000'000'000);
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Review timed_review(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings, const Posture& posture,
                    const AssembledTranscript& transcript, const permission::JudgmentRequest& request,
                    const runtime::CancellationToken& cancel, const std::string& label,
                    std::chrono::nanoseconds timeout, const runtime::CancellationToken& expire) {
  const auto start = std::chrono::steady_clock::now();
  // A child token lets the time-out stop this review alone, while a cancel of the caller's token
  // still reaches it.
  auto inner = cancel.child();
  // Everything is captured by value because the task may go on running after this function has
  // returned on a time-out.
  auto task = runtime::spawn([judge, settings, posture, transcript, request, inner] {
    return review(judge, settings, posture, transcript, request, inner);
  });
  if (auto done = task.join_for(timeout, &expire)) return std::move(*done);
  // Cancel comes before detach: the review is told to stop, and the caller does not wait for it to
  // do so.
  inner.cancel();
  task.detach();
  LD_LOG_WARN("🛡️ [auto_review] Review of {} exceeded {}", label, duration_text(timeout));
  // The abandoned task's result is never read, so a complete Review is built here. Zero attempts
  // are reported, and the output bound is the one the review was started with.
  Review out;
  out.outcome = ReviewOutcome::failed(ReviewFailure::Kind::Unavailable, "the review did not finish in time");
  out.model = judge->label();
  out.latency = std::chrono::steady_clock::now() - start;
  out.attempts = 0;
  out.max_tokens = settings.max_tokens;
  return out;
}

std::shared_ptr<JudgeSession> JudgeSession::create(std::shared_ptr<JudgeModel> judge, JudgeSettings settings,
                                                   Posture posture, std::vector<TranscriptEntry> history,
                                                   std::optional<DecisionLog> decision_log,
                                                   runtime::CancellationToken cancel) {
  // The constructor is private, which std::make_shared cannot reach, hence the explicit new.
  return std::shared_ptr<JudgeSession>(new JudgeSession(std::move(judge), std::move(settings), std::move(posture),
                                                        std::move(history), std::move(decision_log),
                                                        std::move(cancel)));
}

JudgeSession::JudgeSession(std::shared_ptr<JudgeModel> judge, JudgeSettings settings, Posture posture,
                           std::vector<TranscriptEntry> history, std::optional<DecisionLog> decision_log,
                           runtime::CancellationToken cancel)
    : history_(std::move(history)),
      decision_log_(std::move(decision_log)),
      judge_(std::move(judge)),
      cancel_(std::move(cancel)),
      in_flight_(std::make_shared<runtime::Semaphore>(kPrefetchInFlight)),
      settings_(std::move(settings)),
      posture_(std::move(posture)) {}

// No lock is taken, since no other thread may use the session once its destruction has begun. The
// detached tasks own copies of the judge, the semaphore and their inputs, so they can finish after
// the session is gone.
JudgeSession::~JudgeSession() {
  // Nobody can take these reviews any more; stop their judge calls.
  for (auto& entry : prefetched_) {
    entry.review.abort.cancel();
    entry.review.task.detach();
  }
}

JudgeSettings JudgeSession::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

Posture JudgeSession::posture() const {
  std::lock_guard lock(posture_mutex_);
  return posture_;
}

std::optional<std::string> JudgeSession::budget_key() const {
  std::lock_guard lock(budget_key_mutex_);
  return budget_key_;
}

void JudgeSession::set_budget_key(std::optional<std::string> key) {
  std::lock_guard lock(budget_key_mutex_);
  budget_key_ = std::move(key);
}

// The raiser shares the key's mutex because keep_budget reads the two together.
void JudgeSession::set_budget_raiser(BudgetRaiser raiser) {
  std::lock_guard lock(budget_key_mutex_);
  budget_raiser_ = std::move(raiser);
}

void JudgeSession::set_mcp_servers(std::vector<std::string> servers) {
  std::lock_guard lock(posture_mutex_);
  posture_.mcp_servers = std::move(servers);
}

// Call this once a call is decided and before inputs are built for the next one. Otherwise the
// transcript lacks that call and the next prefetched review no longer compares equal.
void JudgeSession::push_turn_input(const std::string& tool, const nlohmann::json& arguments) {
  std::lock_guard lock(turn_inputs_mutex_);
  turn_inputs_.push_back(TranscriptEntry::tool_input(tool, arguments));
}

AssembledTranscript JudgeSession::transcript_with(const std::vector<TranscriptEntry>& extra) const {
  // The history is const and needs no lock; only the turn's inputs can grow while this runs.
  // Assembly works on the copy after the lock is released.
  std::vector<TranscriptEntry> entries = history_;
  {
    std::lock_guard lock(turn_inputs_mutex_);
    entries.insert(entries.end(), turn_inputs_.begin(), turn_inputs_.end());
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return assemble(entries, kTranscriptUserTurns, kTranscriptTokenBudget);
}

ReviewInputs JudgeSession::current_inputs(const permission::JudgmentRequest& request,
                                          const std::vector<TranscriptEntry>& extra) const {
  return ReviewInputs{request, transcript_with(extra), posture(), settings()};
}

void JudgeSession::prefetch(std::vector<PrefetchCall> calls) {
  std::vector<Prefetch> started;
  started.reserve(calls.size());
  for (auto& call : calls) {
    // Each review gets its own child of the session token, so one can be dropped without touching
    // the others, and ending the turn ends them all.
    auto abort = cancel_.child();
    auto judge = judge_;
    auto slots = in_flight_;
    // The task needs its own copy, because call.inputs is moved into the list below for the later
    // comparison.
    auto inputs = call.inputs;
    auto task = runtime::spawn([judge, slots, inputs, abort] {
      // Waiting for a slot ends with the turn or when this prefetch is dropped.
      auto permit = slots->acquire(&abort);
      if (!permit) {
        Review cancelled;
        cancelled.model = judge->label();
        cancelled.max_tokens = inputs.settings.max_tokens;
        return cancelled;
      }
      // The time-out starts only after a slot is obtained, so time spent queuing does not count
      // against it. The permit stays in scope until the review returns.
      return timed_review(judge, inputs.settings, inputs.posture, inputs.transcript, inputs.request, abort,
                          judge->label(), kReviewTimeout);
    });
    started.push_back(Prefetch{std::move(call.tool), std::move(call.arguments), std::move(call.inputs),
                               PendingReview{std::move(task), abort}});
  }
  std::vector<Prefetch> leftovers;
  {
    std::lock_guard lock(prefetched_mutex_);
    // The new list is swapped in under the lock, and the old reviews are cancelled after it is
    // released.
    leftovers = std::exchange(prefetched_, std::move(started));
  }
  for (auto& entry : leftovers) {
    entry.review.abort.cancel();
    entry.review.task.detach();
  }
}

std::optional<PendingReview> JudgeSession::take_prefetched(const std::string& tool, const nlohmann::json& arguments,
                                                           const std::optional<ReviewInputs>& current) {
  std::optional<Prefetch> found;
  {
    std::lock_guard lock(prefetched_mutex_);
    for (auto it = prefetched_.begin(); it != prefetched_.end(); ++it) {
      // The first match leaves the list whether or not it proves usable. When a turn repeats a
      // command, each take therefore consumes one entry, in the order the calls were prefetched.
      if (it->tool == tool && it->arguments == arguments) {
        found = std::move(*it);
        prefetched_.erase(it);
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  // An empty current never matches, so passing none discards the prefetched review.
  if (current && *current == found->inputs) return std::move(found->review);
  found->review.abort.cancel();
  found->review.task.detach();
  return std::nullopt;
}

size_t JudgeSession::prefetched_count() const {
  std::lock_guard lock(prefetched_mutex_);
  return prefetched_.size();
}

// Takes no prefetch slot, so a review run here neither waits for the prefetched ones nor counts
// towards their limit.
Review JudgeSession::run_review(const ReviewInputs& inputs, const std::string& label,
                                std::chrono::nanoseconds timeout) const {
  return timed_review(judge_, inputs.settings, inputs.posture, inputs.transcript, inputs.request, cancel_, label,
                      timeout);
}

void JudgeSession::keep_budget(uint32_t budget) {
  std::lock_guard settings_lock(settings_mutex_);
  // The budget only grows: after 2048, a call with 1024 or with 2048 again changes nothing and
  // does not reach the raiser.
  if (budget <= settings_.max_tokens) return;
  settings_.max_tokens = budget;
  std::lock_guard key_lock(budget_key_mutex_);
  // The raiser runs with the settings and budget key mutexes held. It must not call back into
  // members that lock either one, such as settings() or set_budget_key(), or it would deadlock.
  if (budget_key_ && budget_raiser_) budget_raiser_(*budget_key_, budget);
}

void JudgeSession::record(DecisionRecord record) const {
  if (!decision_log_) return;
  // The log is copied so that the write does not depend on the session staying alive.
  auto log = *decision_log_;
  auto task = runtime::spawn_blocking([log, record = std::move(record)] {
    // A failed write is logged and goes no further; the decision it describes is unaffected.
    try {
      log.record(record);
    } catch (const Error& e) {
      LD_LOG_WARN("🛡️ [auto_review] Decision log write failed: {}", e.chain());
    } catch (const std::exception& e) {
      LD_LOG_WARN("🛡️ [auto_review] Decision log write failed: {}", e.what());
    }
  });
  std::lock_guard lock(writes_mutex_);
  // Only the newest write can be joined. An earlier one is detached and still runs to its end.
  if (last_write_) last_write_->detach();
  last_write_ = std::move(task);
}

std::optional<runtime::JoinHandle<void>> JudgeSession::take_last_write() {
  std::lock_guard lock(writes_mutex_);
  // The handle is handed over once; a second call returns nothing until another record is written.
  return std::exchange(last_write_, std::nullopt);
}

}  // namespace lumadrift::agent::judgment
