#pragma once
// Answers one invoke of the page exactly once, from any thread: the answer is posted to the main
// thread and handed to the page as {"ok":true,"value":…} or {"ok":false,"error":…}. A call whose
// every Responder copy is dropped unanswered is rejected, so the page's promise never hangs.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::shell {

class Responder {
 public:
  // `deliver` receives the envelope's JSON text on the main thread, at most once.
  explicit Responder(std::function<void(std::string envelope)> deliver);

  void resolve(const nlohmann::json& value) const;
  // An answer whose JSON text the command wrote itself (a listing of every conversation): `text`
  // is resolved_head() followed by the value's JSON text. The envelope is closed in place, so the
  // text reaches the main thread without another copy.
  static std::string_view resolved_head();
  void resolve_written(std::string text) const;
  void reject(const nlohmann::json& error) const;
  void reject(const std::string& message) const;
  void reject(const char* message) const { reject(std::string(message)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumadrift::shell
