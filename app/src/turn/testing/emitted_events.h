#pragma once
// The events a turn emits straight to the test (no page queue between), kept in order and waited
// for from the test's thread while the turn runs on another; and what the loopback model was told.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/events/event_emitter.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app::testing {

class EmittedEvents {
 public:
  // An emitter that records into this list; the list must outlive it.
  EventEmitter emitter();
  // The payload of the `nth` event of that name (1-based), waiting up to `timeout` for it; null,
  // with a test failure, when it did not come.
  nlohmann::json wait_for(const std::string& name, size_t nth,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // How many events of that name came so far.
  size_t count(const std::string& name);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// The text of the tool result the loopback model received in request `n` (0-based).
std::string tool_result_in(const llm::testing::FakeProvider& fake, size_t n);

}  // namespace lumadrift::app::testing
