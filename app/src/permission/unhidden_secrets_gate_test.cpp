// In Auto mode the judge answers the question about the workspace's secrets files the sandbox
// cannot hide, for the one command it reviews: a loopback model speaks the chat-completions
// protocol as the judge, and the gate works on a real workspace.

#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/judgment/session.h"
#include "app/src/permission/auto_review.h"
#include "app/src/permission/permission_gate.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
namespace judgment = agent::judgment;
using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using nlohmann::json;

FakeReply verdict(const std::string& outcome) {
  const std::string text = R"({"risk_level":")" + std::string(outcome == "allow" ? "low" : "high") +
                           R"(","user_authorization":"unknown","outcome":")" + outcome +
                           R"(","rationale":"reads the project"})";
  return llm::testing::streamed_text(text);
}

class UnhiddenSecretsGateTest : public ::testing::Test {
 protected:
  UnhiddenSecretsGateTest() {
    std::string tmpl = (fs::temp_directory_path() / "ld-unhidden-XXXXXX").string();
    dir = fs::path(::mkdtemp(tmpl.data()));
    fs::create_directories(dir / "ws");
    std::ofstream(dir / "ws/.env") << "TOKEN=DECOY\n";
    judge = std::make_shared<ProviderJudge>("custom_openai", "judge-" + std::to_string(::getpid()) + "-unhidden", "k",
                                            fake.url(""), "chat_completions");
  }
  ~UnhiddenSecretsGateTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::shared_ptr<PermissionGate> auto_gate() {
    auto eligibility = auto_review::eligibility_for(judge, {});
    EXPECT_TRUE(eligibility.eligible) << eligibility.reason;
    log.emplace(dir / "auto_review_decisions.db");
    GateEnvironment env;
    env.workspace = dir / "ws";
    env.scratch_dir = dir / "scratch";
    env.sandboxed = true;
    env.sandbox_shows_workspace_secrets = true;
    env.judge = judgment::JudgeSession::create(judge, eligibility.settings, judgment::Posture{}, {}, *log, {});
    auto gate = PermissionGate::with_environment("c-unhidden", PermissionMode::Auto, grants,
                                                 std::make_shared<ApprovalRegistry>(), nullptr, std::move(env));
    gate->set_remembered_store_for_test(std::nullopt);
    return gate;
  }

  fs::path dir;
  FakeProvider fake;
  std::shared_ptr<ProviderJudge> judge;
  std::optional<judgment::DecisionLog> log;
  std::shared_ptr<SessionGrantsMap> grants = std::make_shared<SessionGrantsMap>();
};

// The judge is asked with the files named; its yes lets that command run and covers nothing more,
// so the next command is reviewed again; its no refuses the command.
TEST_F(UnhiddenSecretsGateTest, TheJudgesYesCoversOneCommand) {
  // The capability check's answer, then the reviews' (the last reply stays for later requests).
  for (const char* answer : {"allow", "allow", "deny"}) fake.reply(verdict(answer));
  auto gate = auto_gate();
  const size_t before = fake.requests().size();
  GateOutcome outcome = gate->decide("call-1", "bash", {{"command", "ls"}});
  EXPECT_TRUE(outcome.allowed) << outcome.message;
  EXPECT_TRUE(outcome.label.starts_with("auto-review:")) << outcome.label;
  ASSERT_EQ(fake.requests().size(), before + 1);
  EXPECT_NE(fake.last().json().dump().find("cannot hide the workspace's secrets files"), std::string::npos);
  EXPECT_NE(fake.last().json().dump().find(": .env"), std::string::npos);
  EXPECT_TRUE(grants->lock()->empty());

  outcome = gate->decide("call-2", "bash", {{"command", "cat .env"}});
  EXPECT_FALSE(outcome.allowed) << outcome.label;
  EXPECT_EQ(fake.requests().size(), before + 2);
}

}  // namespace
}  // namespace lumadrift::app
