/*
 * Runs the decision log against a real SQLite file in a temporary directory that is new for every
 * test. Records come from the two factories, go in through record and are read back by
 * conversation, with whole records compared where every column matters. Each call of log() builds
 * a new handle on the same path, so one step sees another's work through the file alone. The cases
 * also cover the missing file, overrides, forgetting, pruning and a badly typed column.
 */
#include "agent-core/src/judgment/decision_log.h"

#include <algorithm>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::agent::judgment {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DecisionLogTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X characters in place, so the template has to be a
  // mutable string.
  DecisionLogTest() {
    std::string tmpl = (fs::temp_directory_path() / "ld-decisions-XXXXXX").string();
    dir = fs::path(::mkdtemp(tmpl.data()));
  }
  ~DecisionLogTest() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, so it does not throw out of the
    // destructor.
    fs::remove_all(dir, ec);
  }
  // The fixture does not create the "data" directory. Tests that record straight away therefore
  // rely on the log creating the parent directory itself.
  DecisionLog log() const { return DecisionLog(dir / "data" / "auto_review_decisions.db"); }

  static permission::JudgmentRequest request(const std::string& command) {
    permission::JudgmentRequest r;
    r.tool = "bash";
    r.arguments = {{"command", command}};
    r.subject = command;
    r.source = permission::JudgmentSource::OutsideDeletion;
    r.evidence = Evidence::collect("bash", r.arguments, {});
    return r;
  }
  static Review review(ReviewOutcome outcome, uint32_t attempts = 1) {
    Review r;
    r.outcome = std::move(outcome);
    r.model = "fake/judge";
    // This is 1234.567 ms. The expected duration of 1234 shows that the fraction is cut off;
    // rounding would give 1235.
    r.latency = 1234567us;
    r.attempts = attempts;
    return r;
  }
  fs::path dir;
};

TEST_F(DecisionLogTest, RecordsEachOutcomeAsTheMarkersReadIt) {
  Verdict deny;
  deny.rationale = "deletes the user's drafts";
  deny.risk_level = RiskLevel::Critical;
  // Two attempts are what make the outcome source "retry" below.
  auto denied = DecisionRecord::from_review("c1", "call-1", request("rm -rf ~/x"), review(ReviewOutcome::of(deny), 2),
                                            std::string("write access to /x"));
  EXPECT_EQ(denied.outcome, "deny");
  EXPECT_EQ(denied.outcome_source, "retry");
  EXPECT_EQ(denied.risk_level, "critical");
  EXPECT_EQ(denied.user_authorization, "unknown");
  EXPECT_EQ(denied.duration_ms, 1234);
  EXPECT_EQ(denied.source, "outside_deletion");
  EXPECT_EQ(denied.ruleset_version, "auto-review-2026-11-06.1");
  // Just the start of the JSON is pinned, so fields after the command can change without failing
  // this test.
  EXPECT_TRUE(denied.action.starts_with(R"({"tool":"bash","action":{"command":"rm -rf ~/x"})"));

  auto cancelled =
      DecisionRecord::from_review("c1", std::nullopt, request("ls"), review(ReviewOutcome::cancelled()), std::nullopt);
  EXPECT_EQ(cancelled.outcome, "cancelled");
  EXPECT_EQ(cancelled.outcome_source, "cancelled");
  // A cancelled review carries no verdict and no failure, so there is nothing to fill these
  // columns from.
  EXPECT_FALSE(cancelled.rationale || cancelled.risk_level || cancelled.user_authorization);

  auto failed = DecisionRecord::from_review("c1", std::nullopt, request("ls"),
                                            review(ReviewOutcome::failed(ReviewFailure::Kind::Unparseable, "no json")),
                                            std::nullopt);
  EXPECT_EQ(failed.outcome_source, "review_failure");
  EXPECT_EQ(failed.rationale, "no json");

  auto jail = DecisionRecord::jail_denied("c2", "call-9", "cat <in >out", "write outside the sandbox", "fake/judge");
  EXPECT_EQ(jail.action, R"({"command":"cat \u003cin \u003eout"})");
  EXPECT_EQ(jail.outcome, "jail_denied");
  EXPECT_EQ(jail.duration_ms, 0);

  for (const auto& r : {denied, cancelled, failed, jail}) log().record(r);
  auto c1 = log().list_for_conversation("c1");
  ASSERT_EQ(c1.size(), 3u);
  // Records of one millisecond come back in the order of their ids, which is random within it.
  auto stored = std::find_if(c1.begin(), c1.end(), [&](const DecisionRecord& r) { return r.id == denied.id; });
  ASSERT_NE(stored, c1.end());
  EXPECT_EQ(*stored, denied);  // every column round-trips
  EXPECT_EQ(log().list_for_conversation("c2"), std::vector<DecisionRecord>{jail});
}

TEST_F(DecisionLogTest, MissingFileOrTableReadsAsEmpty) {
  EXPECT_TRUE(log().list_for_conversation("c").empty());
  EXPECT_FALSE(log().mark_override("nope"));
  EXPECT_EQ(log().forget_conversation("c"), 0);
  EXPECT_FALSE(fs::exists(log().path()));  // readers never create the file

  fs::create_directories(log().path().parent_path());
  // A valid database without the decisions table is a separate case from a missing file. The
  // directory is made first because SQLite does not create parent directories.
  sqlite::Connection::open(log().path().string())->exec("CREATE TABLE other (x)");
  EXPECT_TRUE(log().list_for_conversation("c").empty());
}

TEST_F(DecisionLogTest, OverridesAreMarkedAndConversationsForgotten) {
  auto jail = DecisionRecord::jail_denied("c", std::nullopt, "make", "blocked", "fake/judge");
  log().record(jail);
  log().record(DecisionRecord::jail_denied("other", std::nullopt, "make", "blocked", "fake/judge"));
  EXPECT_FALSE(log().mark_override("unknown-id"));
  // Comparing the whole record proves that an unknown id left the row untouched, overridden_at
  // included.
  EXPECT_EQ(log().list_for_conversation("c"), std::vector<DecisionRecord>{jail});
  EXPECT_TRUE(log().mark_override(jail.id));
  auto marked = log().list_for_conversation("c").at(0);
  EXPECT_EQ(marked.outcome_source, "human_override");
  EXPECT_TRUE(marked.overridden_at);
  EXPECT_EQ(log().forget_conversation("c"), 1);
  EXPECT_TRUE(log().list_for_conversation("c").empty());
  EXPECT_EQ(log().list_for_conversation("other").size(), 1u);
}

TEST_F(DecisionLogTest, KeepsTheNewest5000Rows) {
  // 5,000 rows at one instant, then one more: the smallest id of the oldest instant goes.
  auto first = DecisionRecord::jail_denied("c", std::nullopt, "make", "blocked", "fake/judge");
  // This row is the template for the 4,999 copies below, which share its created_at and bring the
  // table to exactly 5,000 rows.
  log().record(first);
  {
    // Inserting directly bypasses the pruning in record, and one transaction avoids a commit for
    // every row. The scope closes this connection before the next record opens its own.
    auto db = log().open_read_write();
    sqlite::Transaction tx(*db);
    for (int i = 0; i < 4999; ++i)
      db->execute(
          "INSERT INTO decisions SELECT printf('z%05d', ?1), created_at, conversation_id, tool_call_id, tool, "
          "action, source, risk_level, user_authorization, outcome, outcome_source, rationale, duration_ms, "
          "model, ruleset_version, jail_delta, overridden_at FROM decisions WHERE id = ?2",
          i, first.id);
    tx.commit();
  }
  auto newer = DecisionRecord::jail_denied("c", std::nullopt, "make", "blocked", "fake/judge");
  // Setting the time by hand makes this row strictly the newest, even if the clock has not moved
  // since the first one. Recording it makes 5,001 rows, so exactly one must go.
  newer.created_at = first.created_at + 1;
  log().record(newer);
  auto rows = log().list_for_conversation("c");
  EXPECT_EQ(rows.size(), 5000u);
  // The uuid-v7 id sorts before the "z..." ids, so among equal times it is the oldest.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == first.id; }), 0);
  EXPECT_EQ(rows.back().id, newer.id);
}

TEST_F(DecisionLogTest, AColumnOfTheWrongTypeFailsTheRead) {
  log().record(DecisionRecord::jail_denied("c", std::nullopt, "make", "blocked", "fake/judge"));
  // The word cannot be converted to a number, so SQLite keeps it as text and the read meets a
  // wrong column type.
  log().open_read_write()->exec("UPDATE decisions SET duration_ms = 'soon'");
  EXPECT_THROW(log().list_for_conversation("c"), std::exception);
}

}  // namespace
}  // namespace lumadrift::agent::judgment
