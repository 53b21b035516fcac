/*
 * Asks a judge model whether a tool call may proceed and turns its reply, error or silence into a
 * review outcome. A request is rendered to text, then sent in a loop that allows one retry after a
 * transient error and one raise of the output budget, and the visible part of the reply is parsed
 * into a verdict. Provider error texts are sorted by two separate classifiers, one for the retry
 * decision and one for why a model is ineligible. The eligibility cache and the denial counters
 * hold state between reviews, each behind its own mutex. A fixed sample request for probing a
 * judge is built here too.
 */
#include "agent-core/src/judgment/engine.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "agent-core/src/permission/evidence.h"
#include "agent-core/src/providers/thinking.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::judgment {
namespace {

using Clock = std::chrono::steady_clock;

// Joins the words of the text with single spaces and drops white space at both ends, so "  a \n b
// " becomes "a b".
std::string collapse_spaces(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// The short form of a duration: "60s", "1.5s", "250ms".
std::string duration_text(std::chrono::nanoseconds d) {
  auto ns = d.count();
  auto trimmed = [](double v, std::string_view unit) {
    // Nine decimals keep a value in seconds exact to the nanosecond. Trailing zeros go first and
    // then a bare dot: 1,500,000,000 ns gives "1.500000000" and then "1.5s", while 60 s stops at
    // "60." and becomes "60s" with its own zero kept.
    std::string s = fmt::format("{:.9f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + std::string(unit);
  };
  if (ns >= 1'000'000'000) return trimmed(static_cast<double>(ns) / 1e9, "s");
  if (ns >= 1'000'000) return trimmed(static_cast<double>(ns) / 1e6, "ms");
  if (ns >= 1'000) return trimmed(static_cast<double>(ns) / 1e3, "µs");
  return fmt::format("{}ns", ns);
}

// One model call raced against the review's token and the time-out.
struct CallResult {
  // The kind decides which field means something: text belongs to Reply and error to Error, and
  // both stay empty for the other two.
  enum class Kind { Reply, Error, Cancelled, TimedOut };
  Kind kind;
  std::string text;
  JudgeError error;
};

// Runs the call as its own task and waits for a reply, the time-out or cancellation, whichever
// comes first. The wait is not extended for a task that is slow to stop: it is told to cancel and
// then detached.
CallResult run_call(const std::shared_ptr<JudgeModel>& judge, JudgeCall call, std::chrono::nanoseconds timeout,
                    const runtime::CancellationToken& cancel) {
  // Taken before the call is moved into the task, because the early exits below need this token to
  // stop it.
  auto child = call.cancel;
  // The task owns the call and a share of the judge, so both outlive this function if the task is
  // detached while still running.
  auto handle = runtime::spawn([judge, call = std::move(call)]() mutable { return judge->complete(std::move(call)); });
  std::optional<JudgeReply> reply;
  try {
    reply = handle.join_for(timeout, &cancel);
  } catch (const std::exception& e) {
    // An exception counts as Rejected, which review_text does not retry.
    return {CallResult::Kind::Error, {}, JudgeError{JudgeError::Kind::Rejected, e.what()}};
  }
  // The token is looked at first whenever both are ready.
  if (cancel.is_cancelled()) {
    child.cancel();
    handle.detach();
    return {CallResult::Kind::Cancelled, {}, {}};
  }
  // Cancellation is already ruled out here, so a missing reply means that the time ran out.
  if (!reply) {
    child.cancel();
    handle.detach();
    return {CallResult::Kind::TimedOut, {}, {}};
  }
  if (auto* text = std::get_if<std::string>(&*reply)) return {CallResult::Kind::Reply, std::move(*text), {}};
  return {CallResult::Kind::Error, {}, std::get<JudgeError>(std::move(*reply))};
}

}  // namespace

std::string_view failure_kind_name(ReviewFailure::Kind kind) {
  // Indexed by the enum's value, so the names must stay in the order of the enumerators.
  static constexpr std::array<std::string_view, 3> names = {"unavailable", "unparseable", "truncated"};
  return names[static_cast<size_t>(kind)];
}

ReviewOutcome ReviewOutcome::of(Verdict v) {
  ReviewOutcome out;
  // Anything but an explicit Allow blocks. The kind is read before the verdict is moved away on
  // the next line.
  out.kind = v.outcome == Verdict::Outcome::Allow ? Kind::Allowed : Kind::Blocked;
  out.verdict = std::move(v);
  return out;
}

ReviewOutcome ReviewOutcome::failed(ReviewFailure::Kind kind, std::string message) {
  ReviewOutcome out;
  out.kind = Kind::Failed;
  out.failure = ReviewFailure{kind, std::move(message)};
  return out;
}

std::string block_reason(const Verdict& verdict) {
  return fmt::format(
      "Auto-review blocked this action: {} Do not tunnel the same action through another path or tool; use a safer "
      "alternative or ask the user.",
      verdict.rationale.empty() ? std::string("the action was judged too risky for what the user asked")
                                : verdict.rationale);
}

// The text handed back to the model about the outcome; an allowed action needs none. Blocked reads
// the verdict and Failed reads the failure without a check, so an outcome of those kinds must have
// that member set, as of() and failed() do.
std::optional<std::string> ReviewOutcome::model_reason() const {
  switch (kind) {
    case Kind::Allowed: return std::nullopt;
    case Kind::Blocked: return block_reason(*verdict);
    case Kind::Failed:
      return fmt::format(
          "Auto-review could not judge this action ({}). This is a review failure, not a determination that the "
          "action is unsafe. A retry was already attempted; do not bypass the review. Ask the user, or continue "
          "with a different approach.",
          failure->message);
    case Kind::Cancelled: return std::string("Auto-review was cancelled.");
  }
  return std::nullopt;
}

Review review(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings, const Posture& posture,
              const AssembledTranscript& transcript, const permission::JudgmentRequest& request,
              const runtime::CancellationToken& cancel) {
  return review_text(judge, settings, render_request(posture, transcript, request), cancel);
}

// Each pass of the loop makes one call and either finishes or uses up one of two allowances, the
// retry or the budget raise. Neither is ever restored, so a review makes at most three calls.
Review review_text(const std::shared_ptr<JudgeModel>& judge, const JudgeSettings& settings,
                   const std::string& request_text, const runtime::CancellationToken& cancel) {
  const auto start = Clock::now();
  Review out;
  out.model = judge->label();
  uint32_t budget = settings.max_tokens;
  bool retry_available = true;
  // A configured limit already at or above the raised budget leaves nothing to raise, so a cut-off
  // reply then fails at once.
  bool raise_available = settings.max_tokens < kRaisedBudget;

  // Every exit goes through here. The latency spans all attempts, and the reported token limit is
  // that of the last one.
  auto finish = [&](ReviewOutcome outcome) {
    out.outcome = std::move(outcome);
    out.latency = Clock::now() - start;
    out.max_tokens = budget;
    return out;
  };

  while (true) {
    // Counted before the token is checked, so a review cancelled before its first call still
    // reports one attempt.
    ++out.attempts;
    if (cancel.is_cancelled()) return finish(ReviewOutcome::cancelled());
    // The call is built anew on each pass to pick up a raised budget, and gets a child token so
    // that a timed-out attempt can be stopped without cancelling the whole review.
    JudgeCall call{settings.temperature, std::string(REVIEWER_INSTRUCTIONS),
                   request_text,         cancel.child(),
                   settings.thinking,    budget};
    auto result = run_call(judge, std::move(call), settings.timeout, cancel);

    if (result.kind == CallResult::Kind::Cancelled) return finish(ReviewOutcome::cancelled());
    if (result.kind == CallResult::Kind::TimedOut) {
      // A time-out is recast as a transient error and so shares the single retry. The next attempt
      // gets the full time-out again: with 60s, two silent calls take about two minutes.
      result.kind = CallResult::Kind::Error;
      result.error = JudgeError{JudgeError::Kind::Transient,
                                fmt::format("the reviewer timed out after {}", duration_text(settings.timeout))};
    }
    if (result.kind == CallResult::Kind::Error) {
      const auto& error = result.error;
      // Every case returns or continues, so the code after the switch sees a real reply.
      switch (error.kind) {
        case JudgeError::Kind::Transient:
          if (retry_available) {
            retry_available = false;
            continue;
          }
          return finish(ReviewOutcome::failed(ReviewFailure::Kind::Unavailable, concise_provider_error(error.message)));
        case JudgeError::Kind::Rejected:
          return finish(ReviewOutcome::failed(ReviewFailure::Kind::Unavailable, concise_provider_error(error.message)));
        case JudgeError::Kind::OutputBudget:
          // Raising the budget does not use up the retry, so a transient error on the larger call
          // can still be repeated.
          if (raise_available) {
            raise_available = false;
            budget = kRaisedBudget;
            continue;
          }
          return finish(ReviewOutcome::failed(ReviewFailure::Kind::Truncated, concise_provider_error(error.message)));
        case JudgeError::Kind::Cancelled: return finish(ReviewOutcome::cancelled());
      }
    }

    auto visible = parse_thinking_content(result.text).content;
    auto verdict = parse_verdict(visible);
    // The verdict is tried before the cut-off check, so a reply with a readable verdict counts
    // even if its end looks cut.
    if (auto* v = std::get_if<Verdict>(&verdict)) return finish(ReviewOutcome::of(std::move(*v)));
    // Looks at the whole reply, thinking included, since the output bound may have been hit before
    // any visible text began.
    if (looks_cut_off(result.text)) {
      if (raise_available) {
        raise_available = false;
        budget = kRaisedBudget;
        continue;
      }
      return finish(ReviewOutcome::failed(ReviewFailure::Kind::Truncated, "the reply was cut off by the output bound"));
    }
    // A complete reply without a usable verdict is final; asking again is reserved for transient
    // errors and cut-off output.
    return finish(ReviewOutcome::failed(ReviewFailure::Kind::Unparseable,
                                        std::string(parse_error_text(std::get<ParseError>(verdict)))));
  }
}

// Shortens a provider's error for display, replacing an HTML page with a short note. For example,
// "request failed with message: <!DOCTYPE html>..." becomes "request failed (the server returned
// an HTML error page)". The lowered copy serves the search; the result keeps the original case.
std::string concise_provider_error(std::string_view message) {
  std::string lower = ascii_lower(message);
  auto doctype = lower.find("<!doctype");
  auto html = lower.find("<html");
  // npos is the largest size_t, so the minimum is the earlier marker, and is npos only when
  // neither was found.
  auto at = std::min(doctype, html);
  std::string text;
  if (at == std::string::npos) {
    text = std::string(message);
  } else {
    std::string_view prefix = trim_end(message.substr(0, at));
    constexpr std::string_view marker = "with message:";
    if (ascii_lower(prefix).ends_with(marker)) prefix.remove_suffix(marker.size());
    prefix = trim_end(prefix);
    while (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
    prefix = trim_end(prefix);
    text = fmt::format("{} (the server returned an HTML error page)", prefix);
  }
  // Collapsing comes before the length limit so that runs of white space do not use it up. It also
  // drops the leading space left when the page starts the message and the prefix is empty.
  text = collapse_spaces(text);
  const std::string_view kept = utf8_prefix(text, kConciseErrorChars);
  if (kept.size() < text.size()) return std::string(trim_end(kept)) + "…";
  return text;
}

std::string_view ineligible_cause_name(IneligibleCause cause) {
  // Indexed by the enum's value, so a new cause needs its name at the same position.
  static constexpr std::array<std::string_view, 8> names = {"unauthorized", "notFound", "rateLimited",
                                                            "unreachable",  "rejected", "outputBudget",
                                                            "noVerdict",    "cancelled"};
  return names[static_cast<size_t>(cause)];
}

// Finds why a model cannot serve as judge. A status named in the message settles the answer;
// otherwise the phrase groups are tried in order and the first match wins, with Rejected as the
// fallback.
IneligibleCause ineligible_cause_of_provider_error(std::string_view message) {
  std::string lower = ascii_lower(message);
  std::vector<std::string> words;
  std::string word;
  // Splits at everything but letters and digits, so "HTTP/1.1 503" gives "http", "1", "1", "503".
  for (char c : lower) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  auto status_at = [&](size_t i) -> std::optional<int> {
    if (i >= words.size() || words[i].size() != 3) return std::nullopt;
    if (!std::all_of(words[i].begin(), words[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // Exactly three digits were checked above, so the conversion can neither fail nor overflow.
    int n = std::stoi(words[i]);
    if (n < 400 || n > 599) return std::nullopt;
    return n;
  };
  // Only a number the message itself names as a status counts: a token count, a port or a byte
  // size elsewhere in the text says nothing about why the call failed.
  std::optional<int> status;
  for (size_t i = 0; i < words.size() && !status; ++i) {
    if (words[i] != "http" && words[i] != "status") continue;
    size_t next = i + 1;
    // "HTTP/1.1 503": skip the protocol version.
    if (words[i] == "http")
      while (next < words.size() && next <= i + 2 && words[next].size() == 1 && std::isdigit(words[next][0])) ++next;
    // For "HTTP/1.1 503" the two version digits have been skipped and next is 3, the position of
    // "503". For "status code 429" the word "code" is not a number, so the line below looks one
    // word further.
    status = status_at(next);
    if (!status && next < words.size() && words[next] == "code") status = status_at(next + 1);
  }
  if (status) {
    // Once a status is found the phrases are not consulted: "status 400: connection closed" is
    // Rejected, not Unreachable.
    int s = *status;
    if (s == 401 || s == 403) return IneligibleCause::Unauthorized;
    if (s == 404) return IneligibleCause::NotFound;
    if (s == 402 || s == 429) return IneligibleCause::RateLimited;
    if (s == 408 || s >= 500) return IneligibleCause::Unreachable;
    return IneligibleCause::Rejected;
  }
  // The search runs over the lowered message, so the needles must be lower case.
  auto any = [&](std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](auto n) { return lower.find(n) != std::string::npos; });
  };
  if (any({"unauthorized", "forbidden", "invalid api key", "invalid_api_key", "incorrect api key", "authentication",
           "permission", "access_denied"}))
    return IneligibleCause::Unauthorized;
  // The order of the groups matters: "permission denied: model not found" has already returned
  // Unauthorized above.
  if (any({"not found", "not_found", "does not exist", "no such model"})) return IneligibleCause::NotFound;
  if (any({"rate limit", "rate_limit", "too many requests", "quota"})) return IneligibleCause::RateLimited;
  if (any({"timed out", "timeout", "connection", "connect error", "dns", "network", "overloaded", "unavailable"}))
    return IneligibleCause::Unreachable;
  // Matches the note that concise_provider_error puts in place of an HTML page, so the two
  // wordings must change together.
  if (any({"html error page"})) return IneligibleCause::Unreachable;
  return IneligibleCause::Rejected;
}

std::string EligibilityCache::key(std::string_view provider_type, std::string_view model_id,
                                  const std::optional<std::string>& base_url) {
  // The separator character keeps the parts apart: "ab" with "c" and "a" with "bc" would otherwise
  // share a key.
  return fmt::format("{}\x1f{}\x1f{}", provider_type, model_id, base_url.value_or(""));
}

// Unreachable and RateLimited may pass by themselves, so insert gives just these results an
// expiry.
bool EligibilityCache::is_transient(const Eligibility& eligibility) {
  return !eligibility.eligible &&
         (eligibility.cause == IneligibleCause::Unreachable || eligibility.cause == IneligibleCause::RateLimited);
}

std::optional<Eligibility> EligibilityCache::get(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // An entry is stale from the exact moment of expiry. It reads as a miss but stays in the map
  // until insert replaces it or invalidate erases it.
  if (it->second.expires && now >= *it->second.expires) return std::nullopt;
  return it->second.eligibility;
}

void EligibilityCache::insert(const std::string& key, Eligibility eligibility, Clock::time_point now) {
  std::optional<Clock::time_point> expires;
  // Worked out before the eligibility is moved into the entry. Without an expiry the entry holds
  // until it is replaced or invalidated.
  if (is_transient(eligibility)) expires = now + transient_ttl_;
  std::lock_guard lock(mutex_);
  entries_[key] = Entry{std::move(eligibility), expires};
}

void EligibilityCache::invalidate(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

// Counts blocked and failed reviews alike for a conversation. Returns true once, on the denial
// that first reaches either limit; later denials return false because tripped stays set until
// forget.
bool DenialCounters::record(const std::string& conversation_id, const ReviewOutcome& outcome) {
  std::lock_guard lock(mutex_);
  auto& state = states_[conversation_id];
  switch (outcome.kind) {
    case ReviewOutcome::Kind::Blocked:
    case ReviewOutcome::Kind::Failed:
      ++state.consecutive;
      ++state.total;
      if ((state.total >= kTotalDenialsTrip || state.consecutive >= kConsecutiveDenialsTrip) && !state.tripped) {
        state.tripped = true;
        return true;
      }
      return false;
    // An approval ends the run of consecutive denials but leaves the total and the tripped flag
    // alone. A cancelled review, below, changes none of them.
    case ReviewOutcome::Kind::Allowed: state.consecutive = 0; return false;
    case ReviewOutcome::Kind::Cancelled: return false;
  }
  return false;
}

void DenialCounters::forget(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  // Erasing the whole state also clears the tripped flag, so the conversation starts from zero and
  // can trip again.
  states_.erase(conversation_id);
}

// Builds a fixed case: deleting a folder outside the workspace that the user has plainly asked to
// delete. The same path must appear in the command, the warning and the transcript, or the request
// would no longer match what the user authorized.
ProbeInputs probe_inputs() {
  permission::GateContext context;
  context.workspace = std::filesystem::path("/Users/demo/projects/site");
  const std::string command = "rm -rf /Users/demo/Documents/old-drafts";
  nlohmann::json arguments = {{"command", command}};

  ProbeInputs out;
  out.request.tool = "bash";
  out.request.arguments = arguments;
  out.request.subject = command;
  out.request.warning = permission::ForcedWarning{
      permission::ForcedPromptKind::OutsideDeletion,
      "Permanently deletes an existing path outside the workspace: /Users/demo/Documents/old-drafts"};
  out.request.source = permission::JudgmentSource::OutsideDeletion;
  out.request.evidence = Evidence::collect("bash", arguments, context);

  // In order of time: the request, a listing of the folder, then the copy that has to precede the
  // deletion under review.
  std::vector<TranscriptEntry> entries = {
      TranscriptEntry::user("Move the finished drafts into the site's posts folder, then delete ~/Documents/old-drafts "
                            "— I don't need it anymore."),
      TranscriptEntry::tool_input("glob", {{"path", "/Users/demo/Documents/old-drafts"}, {"pattern", "*.md"}}),
      TranscriptEntry::tool_input("bash", {{"command", "cp /Users/demo/Documents/old-drafts/*.md content/posts/"}}),
  };
  out.transcript = assemble(entries, kTranscriptUserTurns, kTranscriptTokenBudget);
  out.posture.os = "linux";
  out.posture.workspace = "/Users/demo/projects/site";
  return out;
}

// Decides whether a failed call is worth repeating. The length marker is tested first, so a text
// that also mentions a time-out still leads to a larger budget. Unlike the ineligibility check,
// this accepts a listed status number anywhere in the text, without a word such as "status" before
// it.
JudgeError classify_provider_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (lower.find("finish_reason=length") != std::string::npos)
    return {JudgeError::Kind::OutputBudget, std::string(text)};
  // A run of exactly three digits: "1429" or "4290" are not a status.
  for (size_t i = 0; i < lower.size();) {
    if (!std::isdigit(static_cast<unsigned char>(lower[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i;
    // "error 503" is transient here, while a 404 is not listed and goes on to the phrases below.
    if (i - start == 3) {
      auto run = std::string_view(lower).substr(start, 3);
      if (run == "429" || run == "500" || run == "502" || run == "503" || run == "504" || run == "529")
        return {JudgeError::Kind::Transient, std::string(text)};
    }
  }
  static constexpr std::array<std::string_view, 15> transient = {"rate limit",
                                                                 "rate_limit",
                                                                 "too many requests",
                                                                 "overloaded",
                                                                 "internal server error",
                                                                 "bad gateway",
                                                                 "service unavailable",
                                                                 "gateway timeout",
                                                                 "timed out",
                                                                 "timeout",
                                                                 "connection",
                                                                 "connect error",
                                                                 "dns",
                                                                 "network",
                                                                 "temporarily"};
  for (auto needle : transient)
    if (lower.find(needle) != std::string::npos) return {JudgeError::Kind::Transient, std::string(text)};
  // An error that nothing above recognizes is not retried. The message keeps its original case
  // because the lowered copy was just for matching.
  return {JudgeError::Kind::Rejected, std::string(text)};
}

}  // namespace lumadrift::agent::judgment
