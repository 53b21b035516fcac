// The check that holds raised events against their declared payloads (turn tests run every event
// they collect through it): it must see a key too many, a key too few and a plain payload of the
// wrong kind.

#include "app/src/events/event_payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumadrift::app::events {
namespace {

using nlohmann::json;

TEST(EventPayloads, FitsOnlyTheDeclaredKeysAndKinds) {
  struct Case {
    const char* event;
    json payload;
    bool fits;
  };
  const Case cases[] = {
      {"chat-stream", {{"conversation_id", "c"}, {"content", "hi"}}, true},
      {"chat-stream", {{"conversation_id", "c"}}, false},
      {"chat-stream", {{"conversation_id", "c"}, {"content", "hi"}, {"extra", 1}}, false},
      // Omitted-when-absent keys may be missing; a null-written one may not.
      {"chat-complete", {{"conversation_id", "c"}, {"message", nullptr}, {"cancelled", true}}, true},
      {"chat-complete", {{"conversation_id", "c"}, {"cancelled", true}}, false},
      {"attachment-update", {{"conversation_id", "c"}, {"message_id", "m"}}, true},
      {"sync-locked", nullptr, true},
      {"sync-locked", json::object(), false},
      {"sync-merged", 3, true},
      {"sync-error", 3, false},
      {"no-such-event", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_mismatch(c.event, c.payload).empty(), c.fits) << c.event << " " << c.payload.dump();
  }
}

}  // namespace
}  // namespace lumadrift::app::events
