/*
 * Builds a windowless application in a temporary folder and lets a test drive whole turns through
 * it. Commands run on the test's thread through the dispatcher's functions, while events stay in
 * the queue until `collect` moves them into `events`, the list that both waits search. The folders
 * must be redirected before the application is made, and the state managed before a command runs.
 */
#include "app/src/turn/testing/turn_app.h"

#include <stdlib.h>

#include <thread>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/db/conversations.h"
#include "app/src/events/event_payloads.h"
#include "app/src/permission/permission.h"
#include "platform/shell/bridge/event_bus.h"

namespace lumadrift::app::testing {

using nlohmann::json;

namespace {

// Failures show within this time; a passing turn ends long before.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// The per-user folders resolve inside the test's folder, before the application looks them up.
const TempDbDir& pointing_folders_at(const TempDbDir& dir) {
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  // Handing the argument back is not needed by the comma expression in the constructor, which uses
  // the call for its effect on the environment.
  return dir;
}

}  // namespace

std::shared_ptr<AppState> turn_state(const TempDbDir& dir) {
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<Database>(Database::open(dir.main_path()));
  state->active_generations = std::make_shared<GenerationRegistry>();
  state->bash_manager = std::make_shared<agent::BashSessionManager>();
  state->approvals = std::make_shared<ApprovalRegistry>();
  return state;
}

// The comma expression sets the folder variables before headless_app runs. It relies on `dir`
// being declared before `app`, so that the folder exists by then.
TurnAppTest::TurnAppTest(const std::vector<std::string>& listened)
    : app((pointing_folders_at(dir),
           shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
  state = turn_state(dir);
  app.manage(state);
  for (size_t i = 0; i < listened.size(); ++i) app.events().listen(listened[i], static_cast<int64_t>(i));
}

std::string TurnAppTest::new_conversation() {
  return db::create_conversation(*state->db, models::CreateConversationRequest{std::nullopt, "chat"}).id;
}

json TurnAppTest::command(const std::string& name, json args) {
  const CommandEntry* entry = find_command(name);
  CommandCall call(*entry, app, std::make_shared<const json>(std::move(args)), "main");
  return run_command(*entry, call);
}

// Reads `conversation`, which the test has to assign first: new_conversation only returns the id.
json TurnAppTest::turn_args(const std::string& content) const {
  return json{{"conversationId", conversation},
              {"content", content},
              {"provider", "custom_openai"},
              {"model", "m"},
              {"apiKey", "k"},
              {"baseUrl", fake.url("")},
              {"apiStyle", "chat_completions"}};
}

// Empties the queue batch by batch. A batch is a JSON array of pairs whose second element holds
// the event name and payload, and each payload is checked against its declared shape as it is
// taken.
void TurnAppTest::collect() {
  while (auto batch = app.events().take_batch()) {
    for (const auto& pair : json::parse(*batch)) {
      events.emplace_back(pair[1]["event"].get<std::string>(), pair[1]["payload"]);
      EXPECT_EQ(::lumadrift::app::events::payload_mismatch(events.back().first, events.back().second), "");
    }
  }
}

// Every pass counts from the start of `events`, so earlier arrivals count: with nth = 2 and both
// events already collected, the first pass returns the second one.
json TurnAppTest::wait_for(const std::string& name, size_t nth) {
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < until) {
    collect();
    size_t seen = 0;
    for (const auto& [event, payload] : events) {
      if (event == name && ++seen == nth) return payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "no " << name << " event #" << nth;
  return nullptr;
}

// `match` sees the same payloads again on each pass, so it should depend on nothing but its
// argument.
json TurnAppTest::wait_for(const std::string& name, const std::function<bool(const json&)>& match) {
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < until) {
    collect();
    for (const auto& [event, payload] : events) {
      if (event == name && match(payload)) return payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "no matching " << name << " event";
  return nullptr;
}

// Does not collect: events emitted meanwhile stay queued, and a test that reads `events` directly
// must call `collect` afterwards.
void TurnAppTest::wait_until_idle() {
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (state->active_generations->is_running(conversation) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The loop also ends at the time limit, so this tells a finished turn from one still running.
  EXPECT_FALSE(state->active_generations->is_running(conversation));
}

std::string TurnAppTest::tool_result_in(size_t n) {
  const auto requests = fake.requests();
  // With one request received, n = 1 gives the marker text, which shows up in the failed
  // comparison instead of an access past the end.
  if (requests.size() <= n) return "<no request>";
  const json messages = requests[n].json()["messages"];
  return messages.back()["role"] == "tool" ? messages.back()["content"].get<std::string>() : "<no tool result>";
}

}  // namespace lumadrift::app::testing
