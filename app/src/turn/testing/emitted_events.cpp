/*
 * Records each emitted event under a mutex and wakes the test's thread, which waits on a condition
 * variable for a given name and number. Recorded events are never removed, so the same wait can be
 * repeated and gives the same payload.
 */
#include "app/src/turn/testing/emitted_events.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace lumadrift::app::testing {

using nlohmann::json;

EventEmitter EmittedEvents::emitter() {
  return [this](std::string_view name, const json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
    arrived_.notify_all();
  };
}

json EmittedEvents::wait_for(const std::string& name, size_t nth, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  json found;
  // The predicate runs before any waiting, so an event that has already come returns at once.
  arrived_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& [event, payload] : events_) {
      if (event == name && ++n == nth) {
        found = payload;
        return true;
      }
    }
    return false;
  });
  // An event whose payload is itself null fails here too.
  EXPECT_FALSE(found.is_null()) << "no " << name << " #" << nth;
  return found;
}

size_t EmittedEvents::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; }));
}

std::string tool_result_in(const llm::testing::FakeProvider& fake, size_t n) {
  const auto requests = fake.requests();
  if (requests.size() <= n) return "<no request>";
  const json messages = requests[n].json()["messages"];
  return messages.back()["role"] == "tool" ? messages.back()["content"].get<std::string>() : "<no tool result>";
}

}  // namespace lumadrift::app::testing
