#pragma once
// A running application without a window for whole-turn tests: its folders and database in a
// temporary folder, the state a turn reaches (database, generation registry, shell sessions,
// approvals), a loopback model, and the page's event queue, which the test reads itself (nothing
// drains it, since the main loop never runs). A test adds the state its turns need beyond that.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/state/app_state.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app::testing {

// The state a turn reaches: the database of `dir`, the generation registry, the shell sessions and
// the approvals.
std::shared_ptr<AppState> turn_state(const TempDbDir& dir);

class TurnAppTest : public ::testing::Test {
 protected:
  // `listened`: the page events the test reads, in the order the queue is set up for them.
  explicit TurnAppTest(const std::vector<std::string>& listened);

  // A new conversation (made after the test's settings, which a new conversation takes up).
  std::string new_conversation();

  // Runs a command as the dispatcher would, on this thread; a rejection is thrown.
  nlohmann::json command(const std::string& name, nlohmann::json args);
  // The arguments of a send or regenerate to the loopback model "m".
  nlohmann::json turn_args(const std::string& content) const;

  // Takes the queued events (name, payload) and keeps them in `events`.
  void collect();
  // The payload of the `nth` event of that name, collecting while waiting; null after a failure.
  nlohmann::json wait_for(const std::string& name, size_t nth = 1);
  // The payload of the first event of that name that `match` accepts.
  nlohmann::json wait_for(const std::string& name, const std::function<bool(const nlohmann::json&)>& match);
  void wait_until_idle();

  // The text of the tool result the model received in request `n` (0-based).
  std::string tool_result_in(size_t n);

  TempDbDir dir;
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
  llm::testing::FakeProvider fake;
  std::string conversation;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace lumadrift::app::testing
