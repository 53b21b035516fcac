// The gate against real parts: a real registry answered as the page answers it, real SQLite grant
// files in a temporary folder, real session grants. Each wait for the user runs on its own thread
// while the test plays the user.

#include "app/src/permission/permission_gate.h"

#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/permission/bash_call_ledger.h"

namespace lumadrift::app {
namespace {

using agent::EscalationKind;
using agent::EscalationOutcome;
using nlohmann::json;
using namespace std::chrono_literals;

// Collects the gate's events and lets the test wait for one.
class Events {
 public:
  // The callback runs on whichever thread the gate emits from, hence the lock. It captures this,
  // so the Events object has to outlive each gate that holds the emitter.
  EventEmitter emitter() {
    return [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(std::string(name), payload);
      cv_.notify_all();
    };
  }
  // Waits for the nth event of that name since the test began; events are not consumed, so a
  // second prompt needs nth = 2. After 10 seconds it returns a null JSON value, so a missing event
  // does not hang the test.
  json wait_for(const std::string& name, size_t nth = 1) {
    std::unique_lock lock(mutex_);
    json found;
    cv_.wait_for(lock, 10s, [&] {
      // The scan starts from the first event at each wake-up, so the count has to start again as
      // well.
      size_t n = 0;
      for (const auto& [event, payload] : seen_) {
        if (event == name && ++n == nth) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::count_if(seen_.begin(), seen_.end(), [&](const auto& e) { return e.first == name; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> seen_;
};

// Gates made in one test share the grants map, the registry and the events, so a second make_gate
// with the same conversation id stands for that conversation's next turn.
class GateTest : public ::testing::Test {
 protected:
  std::shared_ptr<PermissionGate> make_gate(PermissionMode mode = PermissionMode::Ask, GateEnvironment env = {},
                                            std::string conversation = "c1") {
    auto gate = PermissionGate::with_environment(std::move(conversation), mode, grants, approvals, events.emitter(),
                                                 std::move(env));
    // Drops the store the constructor may have picked up, so a test does not read or write this
    // device's own grants and sees a prompt where it expects one.
    gate->set_remembered_store_for_test(std::nullopt);
    return gate;
  }
  // Decides on a thread of its own; the user answers with `decision` once the prompt is shown.
  GateOutcome decide_answering(PermissionGate& gate, std::string_view tool, const json& args,
                               std::optional<ApprovalDecision> decision, bool remember = false, json* shown = nullptr) {
    // Earlier prompts stay in the event list, so the count taken before the call tells which event
    // is the new one: after one prompt it waits for the second.
    const size_t before = events.count("permission-requested");
    auto pending = std::async(std::launch::async, [&] { return gate.decide("call-1", tool, args); });
    // Without a decision nobody answers, and get() below waits until the gate ends the call by
    // itself.
    if (decision) {
      json request = events.wait_for("permission-requested", before + 1);
      if (shown) *shown = request;
      EXPECT_TRUE(approvals->answer(request["request_id"], remember, *decision));
    }
    return pending.get();
  }

  testing::TempDbDir dir;
  Events events;
  std::shared_ptr<SessionGrantsMap> grants = std::make_shared<SessionGrantsMap>();
  std::shared_ptr<ApprovalRegistry> approvals = std::make_shared<ApprovalRegistry>();
};

TEST_F(GateTest, RegistryClosesOneConversationAndAnswersOnce) {
  auto [a, ra] = approvals->register_request("c1");
  auto [b, rb] = approvals->register_request("c1");
  auto [c, rc] = approvals->register_request("c2");
  auto closed = approvals->cancel_conversation("c1");
  // Both lists are sorted because the order in which the registry closes requests does not matter
  // here.
  std::sort(closed.begin(), closed.end());
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(closed, expected);
  // A zero wait is enough: cancelling has already closed the channel, and the status is Closed
  // rather than a time-out.
  EXPECT_EQ(ra.recv(nullptr, 0ms).status, runtime::RecvStatus::Closed);
  EXPECT_TRUE(approvals->cancel_conversation("none").empty());
  EXPECT_TRUE(approvals->answer(c, true, ApprovalDecision::AllowOnce));
  // The first answer used up the entry, so a second one, such as a double click, finds nothing to
  // answer.
  EXPECT_FALSE(approvals->answer(c, true, ApprovalDecision::AllowOnce));
  auto got = rc.recv(nullptr, 0ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got.value->remember);
  EXPECT_EQ(got.value->decision, ApprovalDecision::AllowOnce);
  // The parser does not accept this capitalised spelling.
  EXPECT_EQ(parse_approval_decision("Deny"), std::nullopt);
}

TEST_F(GateTest, PromptPayloadOffersSessionGrantAndNoRememberWithoutAStore) {
  auto gate = make_gate();
  json shown;
  const json args = {{"path", (dir.path() / "notes.txt").string()}, {"content", "x"}};
  // The answer asks to be remembered, but this gate has no store, so the label below names the
  // session only.
  const auto outcome = decide_answering(*gate, "write", args, ApprovalDecision::AllowSession, true, &shown);
  EXPECT_TRUE(outcome.allowed);
  EXPECT_EQ(outcome.label, "user: allow for this session");
  EXPECT_EQ(shown.size(), 10u);  // every request has the keys of one record; no card here
  EXPECT_EQ(shown["escalation"], nullptr);
  EXPECT_EQ(shown["conversation_id"], "c1");
  EXPECT_EQ(shown["tool_name"], "write");
  EXPECT_EQ(shown["tier"], "write");
  EXPECT_EQ(shown["warning"], nullptr);
  // Null tells the page that remembering is not on offer.
  EXPECT_EQ(shown["remember"], nullptr);
  EXPECT_EQ(shown["escape"], nullptr);
  EXPECT_EQ(shown["grant"], json({{"kind", "tool"}, {"tool", "write"}}));
  // The session grant now covers the next write into the same folder: no second prompt.
  const auto again = gate->decide("call-2", "write", {{"path", (dir.path() / "other.txt").string()}, {"content", ""}});
  EXPECT_TRUE(again.allowed);
  // An answered prompt is not announced as resolved; the time-out and cancellation tests below
  // show the cases that are.
  EXPECT_EQ(events.count("permission-resolved"), 0u);
}

// A server tool's prompt shows the arguments the call would send, not only the server and tool.
TEST_F(GateTest, AServerToolsPromptShowsItsArguments) {
  auto gate = make_gate();
  json shown;
  const json args = {{"server", "files"}, {"tool", "write_file"}, {"arguments", {{"path", "notes.txt"}}}};
  decide_answering(*gate, "mcp_tool_use", args, ApprovalDecision::Deny, false, &shown);
  EXPECT_EQ(shown["subject"], "files/write_file");
  // The arguments arrive as indented JSON text, ready to be shown, and not as a nested object.
  EXPECT_EQ(shown["arguments"], "{\n  \"path\": \"notes.txt\"\n}");
}

// A session grant of a server tool holds for the tool as it was described: once its description
// changes, it is another tool and the user is asked again.
TEST_F(GateTest, AServerToolsSessionGrantEndsWithItsDescription) {
  GateEnvironment env;
  // Copying the environment copies the pointer, so the gate and this test share one hints map.
  auto hints = env.mcp_hints;
  hints->write()->insert_or_assign(agent::permission::McpToolHints::key("files", "write_file"),
                                   agent::permission::McpToolHints{.fingerprint = "first"});
  auto gate = make_gate(PermissionMode::Ask, env);
  const json args = {{"server", "files"}, {"tool", "write_file"}, {"arguments", {{"path", "notes.txt"}}}};
  EXPECT_TRUE(decide_answering(*gate, "mcp_tool_use", args, ApprovalDecision::AllowSession).allowed);
  // Runs on the test's own thread with nobody to answer; a prompt here would block until the
  // approval time-out.
  EXPECT_TRUE(gate->decide("call-2", "mcp_tool_use", args).allowed);  // granted: no prompt
  EXPECT_EQ(events.count("permission-requested"), 1u);

  (*hints->write())[agent::permission::McpToolHints::key("files", "write_file")].fingerprint = "changed";
  // The same gate sees the new fingerprint, because context() copies the hints for each decision.
  // The grant was given for "first" and no longer matches.
  EXPECT_FALSE(decide_answering(*gate, "mcp_tool_use", args, ApprovalDecision::Deny).allowed);
  EXPECT_EQ(events.count("permission-requested"), 2u);
}

// Once the conversation's shell ran a command that may have changed it, a session grant no longer
// covers the commands it runs: the user is asked, and told why.
TEST_F(GateTest, AChangedShellIsAskedAboutDespiteItsGrants) {
  GateEnvironment env;
  // The gate gets a copy of the environment but the same slot, so what is published later reaches
  // its next decision.
  env.shell = agent::SessionSlot::make();
  auto gate = make_gate(PermissionMode::Ask, env);
  const json ls = {{"command", "ls"}};
  EXPECT_TRUE(decide_answering(*gate, "bash", ls, ApprovalDecision::AllowSession).allowed);
  EXPECT_TRUE(gate->decide("call-2", "bash", ls).allowed);  // the session grant covers it
  // Reports no directory and no lost place, only that the shell was changed, so the warning below
  // comes from that alone.
  env.shell->publish_place({std::nullopt, false, true});
  json shown;
  // The same command and grant passed without a prompt two steps earlier; the published change is
  // the only difference.
  EXPECT_TRUE(decide_answering(*gate, "bash", ls, ApprovalDecision::AllowOnce, false, &shown).allowed);
  EXPECT_EQ(shown["warning"]["kind"], "security");
  EXPECT_NE(shown["warning"]["detail"].get<std::string>().find("changed this shell"), std::string::npos) << shown;
}

TEST_F(GateTest, RememberWritesTheGrantKeysToTheDeviceStore) {
  auto gate = make_gate();
  const agent::permission_store::PersistentGrantStore store(dir.path() / "permission_grants.db");
  gate->set_remembered_store_for_test(store);
  json shown;
  // Allowing once with remember set writes the keys to the store but leaves no session grant, so
  // the second gate's allow can only come from the file.
  const auto outcome = decide_answering(*gate, "write", {{"path", (dir.path() / "a.txt").string()}, {"content", ""}},
                                        ApprovalDecision::AllowOnce, true, &shown);
  EXPECT_EQ(outcome.label, "user: allow once, remembered on this device");
  // With a store in place the payload carries an offer to remember, where the gate without one
  // sent null.
  EXPECT_NE(shown["remember"], nullptr);
  EXPECT_GT(store.count(), 0u);
  // A fresh gate (next turn, no session grant) reads the remembered grant and needs no prompt.
  auto next = make_gate();
  // make_gate has just cleared the store, so it is set again.
  next->set_remembered_store_for_test(store);
  // Another file name in the same folder: the remembered grant is not tied to a.txt.
  EXPECT_TRUE(next->decide("call-2", "write", {{"path", (dir.path() / "b.txt").string()}, {"content", ""}}).allowed);
}

TEST_F(GateTest, UserAnswersThatDoNotAllow) {
  auto gate = make_gate();
  const json args = {{"path", (dir.path() / "a.txt").string()}, {"content", ""}};
  // The last two answers belong to the sandbox card. Given to an ordinary prompt they grant
  // nothing and end like a plain denial, with the same message and label.
  for (auto decision :
       {ApprovalDecision::Deny, ApprovalDecision::RetryUnsandboxed, ApprovalDecision::AllowNetworkSession}) {
    const auto outcome = decide_answering(*gate, "write", args, decision);
    EXPECT_FALSE(outcome.allowed) << approval_decision_text(decision);
    EXPECT_EQ(outcome.message, "User denied this tool call");
    EXPECT_EQ(outcome.label, "user: deny");
  }
  EXPECT_EQ(events.count("permission-resolved"), 0u);
}

TEST_F(GateTest, TimeOutRemovesTheEntryAndAnnouncesIt) {
  auto gate = make_gate();
  // Shortened from 600 seconds. Nobody answers, so the call can run on the test's own thread.
  gate->set_approval_timeout_for_test(50ms);
  const auto outcome = gate->decide("call-1", "write", {{"path", (dir.path() / "a.txt").string()}, {"content", ""}});
  EXPECT_FALSE(outcome.allowed);
  EXPECT_EQ(outcome.label, "approval timed out");
  EXPECT_EQ(outcome.message,
            "Approval request timed out (no user answer). Do not retry the same call; ask the user how to proceed.");
  const json request = events.wait_for("permission-requested");
  // The announcement carries the request id and nothing else, which is enough to match it to its
  // prompt.
  EXPECT_EQ(events.wait_for("permission-resolved"), json({{"request_id", request["request_id"]}}));
  // The entry went with the time-out, so a late yes is rejected and cannot allow the call
  // afterwards.
  EXPECT_FALSE(approvals->answer(request["request_id"], false, ApprovalDecision::AllowOnce));
}

TEST_F(GateTest, CancellationAndStopEndTheWait) {
  auto gate = make_gate();
  const json args = {{"path", (dir.path() / "a.txt").string()}, {"content", ""}};
  auto pending = std::async(std::launch::async, [&] { return gate->decide("call-1", "write", args); });
  // The event proves that the request is registered; cancelling before that would find nothing to
  // close.
  events.wait_for("permission-requested");
  EXPECT_EQ(approvals->cancel_conversation("c1").size(), 1u);
  EXPECT_EQ(pending.get().message, "Approval request cancelled");

  runtime::CancellationToken stop;
  auto stopped = std::async(std::launch::async, [&] { return gate->decide("call-2", "write", args, &stop); });
  // The first prompt is still in the event list, so this call's prompt is the second.
  const json second = events.wait_for("permission-requested", 2);
  stop.cancel();
  EXPECT_EQ(stopped.get().label, "approval cancelled");
  // The stopped wait took its entry out of the registry, so no request is left that could still be
  // answered.
  EXPECT_EQ(approvals->pending_count(), 0u);
  // Both ways of ending a wait without an answer are announced: the conversation's cancellation
  // and the turn's token.
  EXPECT_EQ(events.count("permission-resolved"), 2u);
}

TEST_F(GateTest, PolicyDenialAndYoloAllowNeedNoPrompt) {
  auto gate = make_gate(PermissionMode::Yolo);
  // No thread plays the user here; a prompt would hold the test until the time-out.
  const auto allowed = gate->decide("c", "write", {{"path", (dir.path() / "a.txt").string()}, {"content", ""}});
  EXPECT_TRUE(allowed.allowed);
  EXPECT_EQ(allowed.label, "yolo mode");
  // This gate is in Ask mode, so the allow comes from the tool being read-only and not from the
  // mode.
  const auto read = make_gate()->decide("c", "read", {{"path", (dir.path() / "a.txt").string()}});
  EXPECT_EQ(read.label, "read-only tool");
  EXPECT_EQ(events.count("permission-requested"), 0u);
}

// What each card answer means; the card payload carries no grants.
TEST_F(GateTest, EscalationCardAnswers) {
  auto gate = make_gate();
  struct Case {
    EscalationKind kind;
    RetryOption retry;
    ApprovalDecision answer;
    EscalationOutcome expected;
  };
  // An answer counts only if the card offers it. A filesystem card has no network option, so
  // AllowNetworkSession is declined there; AllowSession is no card answer at all; RetryUnsandboxed
  // is declined when the retry was not offered.
  const Case cases[] = {
      {EscalationKind::Filesystem, RetryOption::Offered, ApprovalDecision::AllowNetworkSession,
       EscalationOutcome::Declined},
      {EscalationKind::Network, RetryOption::Offered, ApprovalDecision::AllowSession, EscalationOutcome::Declined},
      {EscalationKind::Network, RetryOption::Offered, ApprovalDecision::AllowNetworkSession,
       EscalationOutcome::AllowNetwork},
      {EscalationKind::Filesystem, RetryOption::Offered, ApprovalDecision::RetryUnsandboxed,
       EscalationOutcome::RunOnceOutside},
      {EscalationKind::Network, RetryOption::NotOffered, ApprovalDecision::RetryUnsandboxed,
       EscalationOutcome::Declined},
  };
  size_t shown = 0;
  for (const auto& c : cases) {
    auto pending = std::async(std::launch::async, [&] {
      return gate->escalation_card(agent::EscalationRequest{"make", "denied: /x", c.kind}, std::nullopt, c.retry);
    });
    // Each case adds one request, so the running number picks the card of this case.
    const json card = events.wait_for("permission-requested", ++shown);
    // Remember is set in each answer, yet the card offers nothing to remember and the outcome
    // depends on the decision alone.
    ASSERT_TRUE(approvals->answer(card["request_id"], true, c.answer));
    EXPECT_EQ(pending.get(), c.expected) << shown;
    EXPECT_EQ(card["tier"], "exec");
    EXPECT_EQ(card["grant"], nullptr);
    EXPECT_EQ(card["remember"], nullptr);
    EXPECT_EQ(card["escape"], nullptr);
    EXPECT_EQ(card["subject"], "make");
    EXPECT_EQ(card["warning"]["kind"], c.kind == EscalationKind::Network ? "sandbox_network" : "sandbox");
    // The names the page's contract reads; nothing was approved at a prompt here.
    EXPECT_EQ(card["escalation"], json({{"retry_option", c.retry == RetryOption::Offered},
                                        {"network_option", c.kind == EscalationKind::Network},
                                        {"approved", false}}));
  }
}

// "You approved this command" is for a command the user allowed at a prompt, once.
TEST_F(GateTest, EscalationCardKnowsWhetherTheCommandWasApproved) {
  auto gate = make_gate();
  const json args = {{"command", "make deploy"}};
  auto asked = std::async(std::launch::async, [&] {
    // Calls the prompt directly, so the outcome does not depend on how the mode would decide this
    // command.
    return gate->prompt("bash", args, "make deploy", std::nullopt, std::nullopt, nullptr);
  });
  const json prompt = events.wait_for("permission-requested", 1);
  EXPECT_EQ(prompt["escalation"], nullptr);
  // Allowing at the prompt is what marks the command as approved for the next card.
  ASSERT_TRUE(approvals->answer(prompt["request_id"], true, ApprovalDecision::AllowOnce));
  EXPECT_TRUE(asked.get().allowed);
  // These are event numbers: the prompt was the first, so the two cards are the second and third.
  for (size_t shown : {2u, 3u}) {
    auto card = std::async(std::launch::async, [&] {
      return gate->escalation_card(agent::EscalationRequest{"make deploy", "x", EscalationKind::Filesystem},
                                   std::nullopt, RetryOption::Offered);
    });
    const json event = events.wait_for("permission-requested", shown);
    // The first card uses up the approval, so the same command shows approved = true once and
    // false after that.
    EXPECT_EQ(event["escalation"]["approved"], shown == 2u) << shown;
    ASSERT_TRUE(approvals->answer(event["request_id"], true, ApprovalDecision::Deny));
    card.get();
  }
}

TEST_F(GateTest, EscapePayloadIsNullWhenThePlanAsksNothing) {
  // ask_prompt relies on this null to tell a plan that asks for nothing from a real escape.
  EXPECT_EQ(escape_payload(agent::judgment::EscapePlan{}), nullptr);
  agent::judgment::EscapePlan plan;
  plan.delta = agent::ExecutionDelta{{}, true, false};
  plan.network = "example.com";
  // Lists with no entries are sent as empty arrays, not left out.
  EXPECT_EQ(escape_payload(plan),
            json({{"writable_roots", json::array()}, {"unbounded", json::array()}, {"network", "example.com"}}));
}

TEST(PermissionLogSubject, RedactsAndCuts) {
  EXPECT_EQ(log_subject("bash", {{"command", "curl secret"}}), "[command redacted]");
  EXPECT_EQ(log_subject("web_fetch", {{"url", "https://x/?token=1"}}), "[URL redacted]");
  const std::string exact(200, 'a');
  // The last character takes two bytes in UTF-8, so the string has 202 bytes but 201 characters.
  // The cut falls after the 200th "b" and the note counts one character, not two.
  const std::string longer = std::string(200, 'b') + "é";
  EXPECT_EQ(log_subject("read", {{"path", exact}}), exact);
  EXPECT_EQ(log_subject("read", {{"path", longer}}), std::string(200, 'b') + "… (+1 chars)");
  EXPECT_EQ(log_subject("read", {{"path", "  a \n\t b  "}}), "a b");
  // The message "m" does not appear in the line; the label "policy" does.
  EXPECT_EQ(decision_line("bash", {{"command", "ls"}}, GateOutcome::deny("m", "policy")),
            "🛡️ [permission] bash [command redacted] -> denied (policy)");
}

// Two identical commands of one turn: a sandbox report after the first one finished belongs to
// the second call, never to the first.
TEST(BashCallLedger, IdenticalCommandsKeepTheirOwnRecords) {
  BashCallLedger ledger;
  ledger.record("make", BashCall{"call-1", {{"command", "make"}}});
  ledger.record("make", BashCall{"call-2", {{"command", "make"}, {"workdir", "b"}}});
  // While both calls are open, the command text alone finds the record made first.
  EXPECT_EQ(ledger.find("make")->tool_call_id, "call-1");
  ledger.finish("call-1");
  // Finishing goes by call id, so only the first record is gone although both have the same text.
  EXPECT_EQ(ledger.find("make")->tool_call_id, "call-2");
  EXPECT_EQ(ledger.find("make")->arguments["workdir"], "b");
  ledger.finish("call-2");
  // No entry remains under the command once its last call has finished.
  EXPECT_FALSE(ledger.find("make").has_value());
}

}  // namespace
}  // namespace lumadrift::app
