/*
 * Exercises the session's prefetch list, budget handling and teardown, then the review time-out
 * and the eligibility store. Fake judges stand in for the model: scripted ones answer or stall,
 * and two local ones make calls overlap or end the wait at a known point. Ordering comes from
 * tokens and condition variables rather than sleeps, with long bounds that only keep a broken run
 * from hanging. The session tests build calls with the helpers below, prefetch them, and then take
 * them back the way the gate would.
 */
#include "agent-core/src/judgment/session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/judgment/host.h"
#include "agent-core/src/judgment/testing/scripted_judge.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent::judgment {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScriptedJudge;
using testing::Stall;

constexpr auto kAllow = R"({"outcome":"allow","risk_level":"low"})";

// The same command gives an equal request each time, which lets a test rebuild a request later and
// still match the prefetched inputs.
permission::JudgmentRequest bash_request(const std::string& command) {
  permission::JudgmentRequest r;
  r.tool = "bash";
  r.arguments = {{"command", command}};
  r.subject = command;
  r.source = permission::JudgmentSource::UnsandboxedBash;
  r.evidence = Evidence::collect("bash", r.arguments, {});
  return r;
}

// The history holds one user entry, so transcripts start with line [1] and the turn's calls follow
// from [2].
std::shared_ptr<JudgeSession> session_with(std::shared_ptr<JudgeModel> judge, runtime::CancellationToken cancel = {}) {
  return JudgeSession::create(std::move(judge), JudgeSettings{}, Posture{}, {TranscriptEntry::user("clean up")},
                              std::nullopt, std::move(cancel));
}

// The calls of one model turn, each seeing the calls before it.
std::vector<JudgeSession::PrefetchCall> turn_of(JudgeSession& session, const std::vector<std::string>& commands) {
  std::vector<JudgeSession::PrefetchCall> calls;
  std::vector<TranscriptEntry> earlier;
  for (const auto& command : commands) {
    auto request = bash_request(command);
    // The inputs are built before this call joins the earlier ones, so a call sees its
    // predecessors but not itself in the transcript.
    calls.push_back({"bash", request.arguments, session.current_inputs(request, earlier)});
    earlier.push_back(TranscriptEntry::tool_input("bash", request.arguments));
  }
  return calls;
}

TEST(JudgeSession, PrefetchedReviewsSeeTheEarlierCallsAndAreTakenOnce) {
  auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{kAllow});
  auto session = session_with(judge);
  auto calls = turn_of(*session, {"rm a", "rm b", "rm a"});
  EXPECT_EQ(calls[1].inputs.transcript.lines.back(), R"([2] tool-input: {"tool":"bash","input":{"command":"rm a"}})");
  // The third call sees the user message and the two calls before it, which makes its inputs
  // differ from those of the first "rm a".
  EXPECT_EQ(calls[2].inputs.transcript.lines.size(), 3u);
  session->prefetch(calls);

  // The gate reaches the first call: its inputs are unchanged, so the prefetched review is reused.
  auto first = bash_request("rm a");
  auto taken = session->take_prefetched("bash", first.arguments, session->current_inputs(first));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->task.join().outcome.kind, ReviewOutcome::Kind::Allowed);
  // Recording the decided call makes the session's own transcript equal to the one the second call
  // was prefetched with. Without it, the next take would find the entry, see different inputs and
  // abort it.
  session->push_turn_input("bash", first.arguments);

  // Later calls match once the calls before them are decided; the repeated command takes the
  // entry that remains for it.
  auto second = bash_request("rm b");
  ASSERT_TRUE(session->take_prefetched("bash", second.arguments, session->current_inputs(second)));
  session->push_turn_input("bash", second.arguments);
  // The first "rm a" entry is already gone, so this finds the third call's entry. By now two calls
  // have been pushed, giving the three transcript lines it was started with.
  ASSERT_TRUE(session->take_prefetched("bash", first.arguments, session->current_inputs(first)));
  // The list is empty now, so the same request finds nothing.
  EXPECT_FALSE(session->take_prefetched("bash", first.arguments, session->current_inputs(first)));
}

TEST(JudgeSession, ARaisedBudgetMakesOlderPrefetchesStale) {
  auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{Stall{}});
  // A stalling judge keeps the prefetched review unfinished while the budget changes.
  auto session = session_with(judge);
  std::vector<std::pair<std::string, uint32_t>> raised;
  session->set_budget_key("key");
  session->set_budget_raiser([&](const std::string& key, uint32_t tokens) { raised.emplace_back(key, tokens); });
  session->prefetch(turn_of(*session, {"rm x"}));
  // The prefetched inputs still carry the old output bound, so raising it makes them unequal to
  // the current ones although request, transcript and posture are the same.
  session->keep_budget(2048);
  session->keep_budget(1024);  // never lowers
  EXPECT_EQ(session->settings().max_tokens, 2048u);
  // One entry shows that the raiser ran for 2048 and not for the lower 1024.
  EXPECT_EQ(raised, (std::vector<std::pair<std::string, uint32_t>>{{"key", 2048}}));

  auto request = bash_request("rm x");
  EXPECT_FALSE(session->take_prefetched("bash", request.arguments, session->current_inputs(request)));
  // The stale entry was removed as well as refused, so a later take cannot come across it.
  EXPECT_EQ(session->prefetched_count(), 0u);
}

// Allows every call, but holds the first ones until a second call runs beside them, so that calls
// overlap whenever the session lets them, whatever the machine's scheduling.
class OverlapJudge : public JudgeModel {
 public:
  std::string label() const override { return "fake/judge"; }
  // The first call raises the peak to 1 and waits, which releases the mutex; the second raises it
  // to 2 and wakes it. The wait tests the peak rather than the current count, so once two calls
  // have overlapped no later call is held. If none ever overlap, the wait ends by its time limit
  // and the test's lower bound fails.
  JudgeReply complete(JudgeCall call) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    changed_.notify_all();
    changed_.wait_for(lock, test_support::kSafetyNet, [&] { return max_in_flight_ >= 2; });
    // The count drops only after the wait, so a held call is still counted as in flight.
    --in_flight_;
    return call.cancel.is_cancelled() ? JudgeReply{JudgeError{JudgeError::Kind::Cancelled, {}}} : JudgeReply{kAllow};
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

TEST(JudgeSession, PrefetchKeepsOnlyAFewJudgeCallsInFlight) {
  auto judge = std::make_shared<OverlapJudge>();
  auto session = session_with(judge);
  std::vector<std::string> commands;
  // Nine calls are well above the limit of three, so some have to queue for a slot.
  for (int i = 0; i < 9; ++i) commands.push_back("rm file" + std::to_string(i));
  auto calls = turn_of(*session, commands);
  session->prefetch(calls);
  for (const auto& call : calls) {
    // Each call is taken with the very inputs it was prefetched with, so nothing has to be pushed
    // between takes.
    auto taken = session->take_prefetched("bash", call.arguments, call.inputs);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->task.join().outcome.kind, ReviewOutcome::Kind::Allowed);
  }
  EXPECT_EQ(judge->calls(), 9);
  // The upper bound checks the limit, and the lower one that reviews really run side by side; a
  // session running them one by one would pass the first alone.
  EXPECT_LE(judge->max_in_flight(), static_cast<int>(kPrefetchInFlight));
  EXPECT_GE(judge->max_in_flight(), 2);
}

TEST(JudgeSession, EndingTheTurnAbortsWhatIsStillPrefetched) {
  auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{Stall{}});
  auto session = session_with(judge);
  session->prefetch(turn_of(*session, {"rm a", "rm b"}));
  // Two calls fit within the three slots, so both reach the judge. Waiting for that ensures the
  // reset below cancels running calls rather than queued ones.
  EXPECT_TRUE(test_support::eventually([&] { return judge->calls().size() >= 2; }));
  ASSERT_EQ(judge->calls().size(), 2u);
  // The copied calls keep their tokens available for checking after the session is gone.
  auto tokens = judge->calls();
  // This drops the last reference, so the destructor runs here; the prefetch tasks hold no
  // reference to the session.
  session.reset();
  for (auto& call : tokens) EXPECT_TRUE(call.cancel.wait_for(test_support::kSafetyNet));
}

// A judge that stalls until its call is cancelled, and ends the outer wait once it is called, so
// the time-out always falls while the call is running however slowly the machine schedules it.
class ExpiringStall : public JudgeModel {
 public:
  std::string label() const override { return "fake/judge"; }
  JudgeReply complete(JudgeCall call) override {
    {
      // The call is recorded before the expiry is triggered, so the test can count on finding it
      // once timed_review returns.
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    expire.cancel();
    call.cancel.wait();
    return JudgeError{JudgeError::Kind::Cancelled, {}};
  }
  std::vector<JudgeCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  runtime::CancellationToken expire;

 private:
  mutable std::mutex mutex_;
  std::vector<JudgeCall> calls_;
};

TEST(TimedReview, APastTimeOutIsAFailedReview) {
  auto judge = std::make_shared<ExpiringStall>();
  auto inputs = probe_inputs();
  JudgeSettings settings;  // 60 s per call: the outer time-out ends first
  // The ten minutes are never waited out: the judge cancels the expire token from inside its call,
  // which ends the wait as a time-out would.
  auto r = timed_review(judge, settings, inputs.posture, inputs.transcript, inputs.request, {}, "fake/judge", 10min,
                        judge->expire);
  EXPECT_EQ(r.outcome.kind, ReviewOutcome::Kind::Failed);
  EXPECT_EQ(r.outcome.failure->message, "the review did not finish in time");
  // The failed review reports the bound from the settings passed in, here the default of 256.
  EXPECT_EQ(r.max_tokens, 256u);
  ASSERT_EQ(judge->calls().size(), 1u);
  // The judge's own call must be cancelled too, or the detached review would stall on.
  EXPECT_TRUE(judge->calls().at(0).cancel.wait_for(60s));
}

TEST(EligibilityStore, ProbesOncePerJudgeAndLetsAWaiterLeave) {
  EligibilityStore store;
  std::atomic<int> probes{0};
  runtime::CancellationToken release;
  // The probe stays open until release is cancelled, which gives the other callers time to arrive
  // while it runs.
  auto slow_probe = [&] {
    ++probes;
    release.wait_for(test_support::kSafetyNet);
    return Eligibility::ok({});
  };
  auto first = runtime::spawn([&] { return store.get_or_probe("k", {}, slow_probe); });
  // Waiting for the count to rise makes sure the first caller owns the probe before anyone else
  // asks for the same key.
  ASSERT_TRUE(test_support::eventually([&] { return probes > 0; }));
  auto second = runtime::spawn([&] { return store.get_or_probe("k", {}, slow_probe); });

  runtime::CancellationToken stop;
  stop.cancel();
  // The token is already cancelled, so this caller gets a Cancelled result while the probe is
  // still held open, and the probe itself goes on for the others.
  auto left = store.get_or_probe("k", stop, slow_probe);
  EXPECT_EQ(left.cause, IneligibleCause::Cancelled);
  EXPECT_EQ(left.reason, "The capability check was cancelled.");

  release.cancel();
  EXPECT_TRUE(first.join().eligible);
  EXPECT_TRUE(second.join().eligible);
  // Three callers asked for the key, yet the probe ran once and both remaining callers got its
  // result.
  EXPECT_EQ(probes, 1);

  // Raising succeeds only for a known key and a larger bound: 1024 is below the stored 2048, and
  // "missing" was never probed. The cached value stays at 2048.
  EXPECT_TRUE(store.raise_budget("k", 2048));
  EXPECT_FALSE(store.raise_budget("k", 1024));
  EXPECT_FALSE(store.raise_budget("missing", 2048));
  EXPECT_EQ(store.cache().get("k")->settings.max_tokens, 2048u);
}

}  // namespace
}  // namespace lumadrift::agent::judgment
