#include "platform/shell/bridge/responder.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/shell/main_thread.h"

namespace lumadrift::shell {

struct Responder::State {
  std::function<void(std::string)> deliver;
  std::atomic<bool> answered{false};

  void answer(std::string envelope) {
    if (answered.exchange(true)) return;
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
// Written around the payload's own text: wrapping the payload in a JSON object first would copy
// the whole answer (a listing of every conversation) once more.
std::string envelope(bool ok, const nlohmann::json& payload) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
  return out;
}
}  // namespace

void Responder::resolve(const nlohmann::json& value) const { state_->answer(envelope(true, value)); }
void Responder::reject(const nlohmann::json& error) const { state_->answer(envelope(false, error)); }
void Responder::reject(const std::string& message) const { reject(nlohmann::json(message)); }
bool Responder::answered() const { return state_->answered.load(); }

}  // namespace lumadrift::shell
