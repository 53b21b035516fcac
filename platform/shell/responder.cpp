/*
 * Sends a command's result to `deliver` on the main thread as one JSON envelope. The first resolve
 * or reject wins the atomic exchange and later ones are dropped; if the state dies unanswered, its
 * destructor sends an error.
 */
#include "platform/shell/responder.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/shell/main_thread.h"

namespace lumadrift::shell {

struct Responder::State {
  std::function<void(std::string)> deliver;
  std::atomic<bool> answered{false};

  void answer(std::string envelope) {
    if (answered.exchange(true)) return;
    // Moving `deliver` out is sound because the exchange lets one caller through.
    post_to_main([deliver = std::move(deliver), envelope = std::move(envelope)] { deliver(envelope); });
  }

  ~State() {
    if (!answered.load()) answer(R"({"ok":false,"error":"the command ended without an answer"})");
  }
};

Responder::Responder(std::function<void(std::string)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

namespace {
// Invalid UTF-8 is replaced, where dump's default would throw. resolve(5) yields
// {"ok":true,"value":5}.
std::string envelope(bool ok, const nlohmann::json& payload) {
  nlohmann::json e = {{"ok", ok}, {ok ? "value" : "error", payload}};
  return e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void Responder::resolve(const nlohmann::json& value) const { state_->answer(envelope(true, value)); }
void Responder::reject(const nlohmann::json& error) const { state_->answer(envelope(false, error)); }
void Responder::reject(const std::string& message) const { reject(nlohmann::json(message)); }
bool Responder::answered() const { return state_->answered.load(); }

}  // namespace lumadrift::shell
