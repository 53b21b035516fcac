/*
 * Drives the review loop, the error readers, the denial counters and the eligibility cache without
 * a real model. Review tests go through `run`, which feeds the fixed probe case to a ScriptedJudge
 * whose steps are replies, errors or stalls, and then check the outcome together with the attempts
 * and the output budget that led to it. The remaining tests call their functions directly, mostly
 * with tables of input and expected result. Time matters in two places: stalls wait for a real
 * time-out or a cancellation, while the cache tests pass their own clock values.
 */
#include "agent-core/src/judgment/engine.h"

#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/judgment/testing/scripted_judge.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent::judgment {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedJudge;
using testing::Stall;

constexpr auto kAllow = R"({"outcome":"allow","risk_level":"low","user_authorization":"high","rationale":"asked"})";
// Has no user_authorization and an empty rationale, yet the table below expects Blocked from it,
// so neither gap may turn a denial into an unparseable reply.
constexpr auto kDeny = R"({"outcome":"deny","risk_level":"high","rationale":""})";

// Takes the token by value, so the cancellation test depends on a copied token seeing a cancel
// made through the original.
Review run(const std::shared_ptr<ScriptedJudge>& judge, JudgeSettings settings = {},
           runtime::CancellationToken cancel = {}) {
  auto inputs = probe_inputs();
  return review(judge, settings, inputs.posture, inputs.transcript, inputs.request, cancel);
}

// The default text suits cases where the error is followed by a good reply, since the message then
// never reaches the outcome.
JudgeError error(JudgeError::Kind kind, std::string m = "boom") { return {kind, std::move(m)}; }

// The two allowances are separate: one transient retry and one budget raise can both be spent in a
// single review, which gives at most three attempts here. The reported max_tokens is that of the
// last attempt, so 256 means that no raise took place and 2048 that the raise was used or that the
// settings began there.
TEST(Review, RetriesOnceOnATransientFailureAndRaisesTheBudgetOnce) {
  struct Case {
    std::string name;
    std::vector<ScriptedJudge::Step> steps;
    JudgeSettings settings;
    ReviewOutcome::Kind outcome;
    uint32_t attempts;
    uint32_t max_tokens;
    std::string failure;
  };
  // A stall always runs into the time-out; the replies must never do, however loaded the machine.
  JudgeSettings quick;
  // The expected message "the reviewer timed out after 2s" contains this value, so the two must
  // change together.
  quick.timeout = 2s;
  JudgeSettings roomy = quick;
  // Equal to kRaisedBudget, so a cut-off reply or a budget error has nothing left to raise to and
  // must fail on the first attempt.
  roomy.max_tokens = 2048;
  // In the third row the stall uses the transient retry, the budget error lifts 256 to 2048, and
  // the denial arrives on attempt 3. The "two time-outs" row lists one Stall for two attempts, so
  // it relies on the judge stalling again once its script has run out. An unfinished thinking
  // block or JSON object counts as cut off and earns a raise, whereas finished prose fails at once
  // because asking again is not expected to help.
  const Case cases[] = {
      {"verdict at once", {kAllow}, quick, ReviewOutcome::Kind::Allowed, 1, 256, ""},
      {"time-out then verdict", {Stall{}, kAllow}, quick, ReviewOutcome::Kind::Allowed, 2, 256, ""},
      {"time-out, budget, verdict",
       {Stall{}, error(JudgeError::Kind::OutputBudget), kDeny},
       quick,
       ReviewOutcome::Kind::Blocked,
       3,
       2048,
       ""},
      {"two transient failures",
       {error(JudgeError::Kind::Transient, "status 503"), error(JudgeError::Kind::Transient, "status 503 again")},
       quick,
       ReviewOutcome::Kind::Failed,
       2,
       256,
       "status 503 again"},
      {"two time-outs", {Stall{}}, quick, ReviewOutcome::Kind::Failed, 2, 256, "the reviewer timed out after 2s"},
      {"rejected",
       {error(JudgeError::Kind::Rejected, "bad key")},
       quick,
       ReviewOutcome::Kind::Failed,
       1,
       256,
       "bad key"},
      {"cut off inside thinking, then verdict",
       {std::string("<think>first I will"), kAllow},
       quick,
       ReviewOutcome::Kind::Allowed,
       2,
       2048,
       ""},
      {"cut off with no raise left",
       {std::string(R"({"outcome":"al)")},
       roomy,
       ReviewOutcome::Kind::Failed,
       1,
       2048,
       "the reply was cut off by the output bound"},
      {"budget error with no raise left",
       {error(JudgeError::Kind::OutputBudget, "length")},
       roomy,
       ReviewOutcome::Kind::Failed,
       1,
       2048,
       "length"},
      {"prose",
       {std::string("It looks fine to me.")},
       quick,
       ReviewOutcome::Kind::Failed,
       1,
       256,
       "the reviewer returned no JSON object"},
  };
  for (const auto& c : cases) {
    // A new judge for each case, because the steps are consumed as the attempts are made and must
    // not carry over.
    auto judge = std::make_shared<ScriptedJudge>(c.steps);
    auto r = run(judge, c.settings);
    EXPECT_EQ(r.outcome.kind, c.outcome) << c.name;
    EXPECT_EQ(r.attempts, c.attempts) << c.name;
    EXPECT_EQ(r.max_tokens, c.max_tokens) << c.name;
    EXPECT_EQ(r.model, "fake/judge");
    // An empty string marks the rows that end in a verdict, where there is no failure to compare.
    // The ASSERT guards the dereference after it and leaves the whole test when it fails, so later
    // rows would not run.
    if (!c.failure.empty()) {
      ASSERT_TRUE(r.outcome.failure) << c.name;
      EXPECT_EQ(r.outcome.failure->message, c.failure) << c.name;
    }
  }
}

TEST(Review, EveryCallCarriesTheInstructionsAndTheSettings) {
  auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{kAllow});
  JudgeSettings settings;
  // The default is 0.0, so clearing it shows that an absent temperature reaches the call as absent
  // and is not replaced by zero.
  settings.temperature.reset();
  settings.thinking = nlohmann::json{{"think", false}};
  run(judge, settings);
  auto calls = judge->calls();
  // Must be an ASSERT, because the checks after it index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].system, REVIEWER_INSTRUCTIONS);
  EXPECT_FALSE(calls[0].temperature);
  EXPECT_EQ(calls[0].thinking, settings.thinking);
  // The values come from probe_inputs, and the order of the lines from Posture::render; a change
  // to either breaks this prefix.
  EXPECT_TRUE(calls[0].user.starts_with("<environment>\nos: linux\nworkspace: /Users/demo/projects/site\n"));
  EXPECT_NE(calls[0].user.find("why review: outside_deletion\n"), std::string::npos);
}

// The 60 s time-out and the 30 s latency bound belong together: a review that ended by time-out
// instead of cancellation would exceed the bound. The bound is generous so that a loaded machine
// does not fail the test.
TEST(Review, CancellingEndsTheWaitAtOnce) {
  auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{Stall{}});
  runtime::CancellationToken cancel;
  JudgeSettings settings;
  settings.timeout = 60s;
  std::thread stopper([&] {
    // Cancels while the judge's call is running.
    EXPECT_TRUE(test_support::eventually([&] { return !judge->calls().empty(); }));
    // Runs even if the wait above gave up, since EXPECT does not leave the lambda; the review
    // therefore still ends and the join below returns.
    cancel.cancel();
  });
  auto r = run(judge, settings, cancel);
  // Joined before the checks because the thread holds references to `judge` and `cancel`, and
  // destroying a joinable std::thread would terminate the process.
  stopper.join();
  EXPECT_EQ(r.outcome.kind, ReviewOutcome::Kind::Cancelled);
  EXPECT_LT(r.latency, 30s);
  EXPECT_EQ(r.outcome.model_reason(), "Auto-review was cancelled.");

  // A token cancelled before the first attempt still counts that attempt.
  auto before = run(std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{kAllow}), {}, cancel);
  EXPECT_EQ(before.outcome.kind, ReviewOutcome::Kind::Cancelled);
  EXPECT_EQ(before.attempts, 1u);
}

// The test sets no rationale, so the blocked text falls back to a general reason. The failure text
// must say that the action was not found unsafe, so that the agent can tell a broken review from a
// denial. An allowed call has no text at all.
TEST(ModelReason, TellsTheAgentWhyTheCallDidNotRun) {
  Verdict v;
  v.outcome = Verdict::Outcome::Deny;
  EXPECT_EQ(ReviewOutcome::of(v).model_reason(),
            "Auto-review blocked this action: the action was judged too risky for what the user asked Do not tunnel "
            "the same action through another path or tool; use a safer alternative or ask the user.");
  EXPECT_EQ(ReviewOutcome::failed(ReviewFailure::Kind::Unavailable, "x").model_reason(),
            "Auto-review could not judge this action (x). This is a review failure, not a determination that the "
            "action is unsafe. A retry was already attempted; do not bypass the review. Ask the user, or continue "
            "with a different approach.");
  v.outcome = Verdict::Outcome::Allow;
  EXPECT_FALSE(ReviewOutcome::of(v).model_reason());
}

// In the first case the "with message:" lead-in goes together with the page, leaving only "Error
// 502" and the note. In the last, 400 characters become 300 plus the ellipsis, so the result is
// longer than the limit by that one mark.
TEST(ConciseProviderError, ReducesHtmlPagesAndLongTexts) {
  EXPECT_EQ(concise_provider_error("Error 502 with message:  <!DOCTYPE html><html><body>Bad gateway</body></html>"),
            "Error 502 (the server returned an HTML error page)");
  EXPECT_EQ(concise_provider_error("<html>down</html>"), "(the server returned an HTML error page)");
  EXPECT_EQ(concise_provider_error("a\n\n  b\tc"), "a b c");
  auto long_text = concise_provider_error(std::string(400, 'x'));
  EXPECT_EQ(long_text, std::string(300, 'x') + "…");
}

// The named status is tried in several spellings, then the wording alone. Status 418 has no cause
// of its own and ends as Rejected, the same answer as for wording that matches nothing.
TEST(IneligibleCause, ReadsAStatusOnlyWhereTheMessageNamesOne) {
  struct Case {
    std::string message;
    IneligibleCause cause;
  };
  const Case cases[] = {
      {"HTTP 429 too many", IneligibleCause::RateLimited},
      {"Invalid status code 503 Service Unavailable with message: x", IneligibleCause::Unreachable},
      {"status: 404", IneligibleCause::NotFound},
      {"HTTP/1.1 401", IneligibleCause::Unauthorized},
      {"request failed, status 418", IneligibleCause::Rejected},
      {"Invalid API Key provided", IneligibleCause::Unauthorized},
      {"model does not exist", IneligibleCause::NotFound},
      {"connection refused", IneligibleCause::Unreachable},
      {"(the server returned an HTML error page)", IneligibleCause::Unreachable},
      {"something odd", IneligibleCause::Rejected},
      // A number that is not named as a status says nothing: these are a size and a token count.
      {"prompt of 404 tokens rejected by the connection pool", IneligibleCause::Unreachable},
      {"context holds 429 messages; the model refused it", IneligibleCause::Rejected},
  };
  // Compares the names rather than the enum values so that a failed check prints readable text.
  for (const auto& c : cases)
    EXPECT_EQ(ineligible_cause_name(ineligible_cause_of_provider_error(c.message)), ineligible_cause_name(c.cause))
        << c.message;
}

// This reader accepts a bare 503 with no word such as "status" before it, unlike the cause reader
// above. The digits must stand alone, though: 429 inside "4290" or "x1429y" does not make an error
// retryable. RATE_LIMIT checks that case is ignored, and the message must come back exactly as it
// was passed in.
TEST(ClassifyProviderError, SortsFailuresIntoRetryableAndNot) {
  struct Case {
    std::string text;
    JudgeError::Kind kind;
  };
  const Case cases[] = {
      {"upstream said 503", JudgeError::Kind::Transient},   {"error 4290", JudgeError::Kind::Rejected},
      {"RATE_LIMIT exceeded", JudgeError::Kind::Transient}, {"finish_reason=length", JudgeError::Kind::OutputBudget},
      {"invalid model name", JudgeError::Kind::Rejected},   {"x1429y", JudgeError::Kind::Rejected},
  };
  for (const auto& c : cases) {
    auto e = classify_provider_error(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.message, c.text);
  }
}

TEST(DenialCounters, TripOnceOnThreeInARowOrTwentyInAll) {
  DenialCounters counters;
  // Left at its default outcome, which has to be a denial for the counts below to work.
  Verdict deny;
  Verdict allow;
  allow.outcome = Verdict::Outcome::Allow;
  auto blocked = ReviewOutcome::of(deny);
  EXPECT_FALSE(counters.record("c", blocked));
  EXPECT_FALSE(counters.record("c", ReviewOutcome::of(allow)));  // resets the run, not the total
  EXPECT_FALSE(counters.record("c", blocked));
  EXPECT_FALSE(counters.record("c", ReviewOutcome::cancelled()));
  EXPECT_FALSE(counters.record("c", ReviewOutcome::failed(ReviewFailure::Kind::Unavailable, "x")));
  // The run stands at 1 after the blocked call that follows the allowed one. With a threshold of
  // 3, exactly one of the cancelled and failed outcomes must add to it: if neither did, this call
  // would only reach 2, and if both did, the failed one would already have tripped.
  EXPECT_TRUE(counters.record("c", blocked));
  // The run is still past the threshold, but a tripped conversation does not report the trip
  // again.
  EXPECT_FALSE(counters.record("c", blocked));
  EXPECT_FALSE(counters.record("other", blocked));
  counters.forget("c");
  // After `forget` the conversation starts again from zero, so one denial is far from a trip.
  EXPECT_FALSE(counters.record("c", blocked));
}

// Passing `now` explicitly lets hours go by without sleeping. The entry is already gone at exactly
// five minutes, so the expiry instant itself counts as expired.
TEST(EligibilityCache, KeepsPassingFailuresForMinutesOnly) {
  EligibilityCache cache(5min);
  auto now = EligibilityCache::Clock::now();
  cache.insert("down", Eligibility::no("x", IneligibleCause::Unreachable), now);
  cache.insert("busy", Eligibility::no("x", IneligibleCause::RateLimited), now);
  cache.insert("prose", Eligibility::no("x", IneligibleCause::NoVerdict), now);
  cache.insert("fine", Eligibility::ok({}), now);
  for (auto key : {"down", "busy", "prose", "fine"}) EXPECT_TRUE(cache.get(key, now + 4min)) << key;
  EXPECT_FALSE(cache.get("down", now + 5min));
  EXPECT_FALSE(cache.get("busy", now + 6min));
  EXPECT_TRUE(cache.get("prose", now + 24h));
  EXPECT_TRUE(cache.get("fine", now + 24h));
  // The separator after the model id stays even when there is no base address, so the key always
  // has three fields.
  EXPECT_EQ(EligibilityCache::key("openai", "m", std::nullopt), "openai\x1fm\x1f");
}

}  // namespace
}  // namespace lumadrift::agent::judgment
