#pragma once
// The pending ask-user questions of the model, keyed by request id; the broker raises
// "ask-user-requested" / "ask-user-resolved" through its emitter and `resolve_ask_user` answers it.

#include <memory>

#include "app/src/event_emitter.h"

namespace lumadrift::app {

class AskUserBroker {
 public:
  explicit AskUserBroker(EventEmitter emit) : emit_(std::move(emit)) {}
  AskUserBroker(const AskUserBroker&) = delete;
  AskUserBroker& operator=(const AskUserBroker&) = delete;

  const EventEmitter& emitter() const { return emit_; }

 private:
  EventEmitter emit_;
};

}  // namespace lumadrift::app
