#pragma once
// One automatic review of one tool call: render the request, hand it with the fixed instructions to a
// judge model, bound each model call by a time-out, retry where a retry can help (one transient
// retry, one raise of the output budget), read the verdict and return a Review. Around it the shared
// vocabulary of automatic review: the outcomes and the texts the agent's model receives for them,
// the compact form of provider errors, the classification of a failed probe into a cause, the cache
// of which models may judge and the per-conversation denial counters.
//
// Threads: a review is plain blocking code run on a task; it holds no lock while the model works.
// The model call runs on a task of its own so that cancellation and the time-out end the wait at
// once; an abandoned call is cancelled through its child token and left to finish by itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent-core/src/judgment/ruleset.h"
#include "agent-core/src/judgment/transcript.h"
#include "agent-core/src/judgment/verdict.h"
#include "agent-core/src/permission/resolve.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::judgment {

inline constexpr uint32_t kRaisedBudget = 2048;
inline constexpr size_t kConciseErrorChars = 300;
inline constexpr uint32_t kConsecutiveDenialsTrip = 3;
inline constexpr uint32_t kTotalDenialsTrip = 20;

struct JudgeCall {
  std::optional<double> temperature;
  std::string system;
  std::string user;
  runtime::CancellationToken cancel;
  std::optional<nlohmann::json> thinking;
  uint32_t max_tokens = 256;
};

struct JudgeError {
  enum class Kind { Transient, Rejected, OutputBudget, Cancelled };
  Kind kind = Kind::Rejected;
  std::string message;  // empty for Cancelled

  std::string display() const { return kind == Kind::Cancelled ? "cancelled" : message; }
  bool operator==(const JudgeError&) const = default;
};

using JudgeReply = std::variant<std::string, JudgeError>;

// A model that can judge. `complete` blocks until the reply, a failure or the call's cancellation;
// several calls may run at once.
class JudgeModel {
 public:
  virtual ~JudgeModel() = default;
  virtual std::string label() const = 0;
  virtual JudgeReply complete(JudgeCall call) = 0;
};

// The call parameters the eligibility probe found to work for a judge model.
struct JudgeSettings {
  std::optional<double> temperature = 0.0;
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  std::optional<nlohmann::json> thinking;
  uint32_t max_tokens = 256;
  bool operator==(const JudgeSettings&) const = default;
};

struct ReviewFailure {
  enum class Kind { Unavailable, Unparseable, Truncated };
  Kind kind = Kind::Unavailable;
  std::string message;
  bool operator==(const ReviewFailure&) const = default;
};
std::string_view failure_kind_name(ReviewFailure::Kind kind);

struct ReviewOutcome {
  enum class Kind { Allowed, Blocked, Failed, Cancelled };
  Kind kind = Kind::Cancelled;
  std::optional<Verdict> verdict;        // Allowed, Blocked
  std::optional<ReviewFailure> failure;  // Failed

  static ReviewOutcome of(Verdict v);
  static ReviewOutcome failed(ReviewFailure::Kind kind, std::string message);
  static ReviewOutcome cancelled() { return {}; }
  // The text the agent's model receives when the call does not run; none for Allowed.
  std::optional<std::string> model_reason() const;
  bool operator==(const ReviewOutcome&) const = default;
};

struct Review {
  ReviewOutcome outcome;
  std::string model;
  std::chrono::nanoseconds latency{0};
  uint32_t attempts = 0;
  uint32_t max_tokens = 0;
};

std::string block_reason(const Verdict& verdict);

// Runs one review of the request.
Review review(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings, const Posture& posture,
              const AssembledTranscript& transcript, const permission::JudgmentRequest& request,
              const runtime::CancellationToken& cancel);
// The attempt loop on an already rendered request text (the review and the eligibility probe).
Review review_text(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings,
                   const std::string& request_text, const runtime::CancellationToken& cancel);

// HTML error pages reduced to a note, white space collapsed, at most 300 characters then "…".
std::string concise_provider_error(std::string_view message);

// Why a model cannot judge.
enum class IneligibleCause {
  Unauthorized,
  NotFound,
  RateLimited,
  Unreachable,
  Rejected,
  OutputBudget,
  NoVerdict,
  Cancelled
};
std::string_view ineligible_cause_name(IneligibleCause cause);
// A status code counts only where the message names one ("http", "status" or "status code" right
// before it); otherwise the wording decides.
IneligibleCause ineligible_cause_of_provider_error(std::string_view message);

struct Eligibility {
  bool eligible = false;
  JudgeSettings settings;  // eligible
  std::string reason;      // ineligible
  IneligibleCause cause = IneligibleCause::Rejected;

  static Eligibility ok(JudgeSettings settings) { return {true, std::move(settings), {}, IneligibleCause::Rejected}; }
  static Eligibility no(std::string reason, IneligibleCause cause) { return {false, {}, std::move(reason), cause}; }
  bool operator==(const Eligibility&) const = default;
};

// Which models may judge, by judge identity. An answer that the model was unreachable or
// rate-limited expires after `transient_ttl`; every other answer stays until invalidated.
class EligibilityCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EligibilityCache(std::chrono::nanoseconds transient_ttl = std::chrono::minutes(5))
      : transient_ttl_(transient_ttl) {}

  // Provider type, model id and base address (empty when none) joined by U+001F.
  static std::string key(std::string_view provider_type, std::string_view model_id,
                         const std::optional<std::string>& base_url);
  // Whether an answer of this kind describes a passing state and so expires.
  static bool is_transient(const Eligibility& eligibility);

  std::optional<Eligibility> get(const std::string& key, Clock::time_point now = Clock::now()) const;
  void insert(const std::string& key, Eligibility eligibility, Clock::time_point now = Clock::now());
  void invalidate(const std::string& key);

 private:
  struct Entry {
    Eligibility eligibility;
    std::optional<Clock::time_point> expires;
  };
  std::chrono::nanoseconds transient_ttl_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Per conversation: denials in a row and in total; trips once when either passes its threshold.
class DenialCounters {
 public:
  // True exactly when this outcome trips the counters.
  bool record(const std::string& conversation_id, const ReviewOutcome& outcome);
  void forget(const std::string& conversation_id);

 private:
  struct DenialState {
    uint32_t consecutive = 0;
    uint32_t total = 0;
    bool tripped = false;
  };
  std::mutex mutex_;
  std::map<std::string, DenialState> states_;
};

// The fixed case every candidate judge is asked about.
struct ProbeInputs {
  Posture posture;
  AssembledTranscript transcript;
  permission::JudgmentRequest request;
};
ProbeInputs probe_inputs();

// The agent library's reading of a provider error text (lower-cased inside; the text is carried as
// received).
JudgeError classify_provider_error(std::string_view text);

}  // namespace lumadrift::agent::judgment
