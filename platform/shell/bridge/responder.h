#pragma once
// Answers one invoke of the page exactly once, from any thread: the answer is posted to the main
// thread and handed to the page as {"ok":true,"value":…} or {"ok":false,"error":…}. A call whose
// every Responder copy is dropped unanswered is rejected, so the page's promise never hangs.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/text_parts.h"
#include "platform/shell/bridge/large_answer.h"

namespace lumadrift::shell {

class Responder {
 public:
  // `deliver` receives the envelope's JSON text on the main thread, at most once.
  explicit Responder(std::function<void(std::string envelope)> deliver);
  // The same, but a large answer may come as a sealed memory file (see allow_memory_files), and for
  // a call of `command`: its answers wait for the main loop in that command's line, and another
  // command's answer may go ahead of them (see AnswerQueue).
  explicit Responder(std::function<void(Answer answer)> deliver, std::string command = {});

  // The page's process takes large answers in memory files: from now on an answer above
  // kLargeAnswerBytes is written into one on the thread that answers, so the main thread only hands
  // the file over. A file that cannot be made leaves the answer as text.
  void allow_memory_files() const;
  // Whether send_part may be used: the page's process takes large answers in memory files (and with
  // them, answers in pieces), and this responder delivers Answers, not strings.
  bool takes_parts() const;
  // Sends ahead a leading piece of an answer whose value is an array, while the command writes the
  // rest: `part` is the JSON text of an array of the next elements. The page keeps the pieces, in
  // the order sent, and puts them before the elements of the answer's own array when it comes; a
  // rejection drops them. In a memory file when it is large, as an answer would be. The piece is
  // read within the call, so it may borrow buffers of the caller's (TextParts::borrow).
  void send_part(const TextParts& part) const;

  void resolve(const nlohmann::json& value) const;
  // An answer whose JSON text the command wrote itself (a listing of every conversation): the
  // envelope is put around the parts where they go, a string or a memory file, without another copy.
  void resolve_written(const TextParts& value) const;
  static std::string_view resolved_head();
  void reject(const nlohmann::json& error) const;
  void reject(const std::string& message) const;
  void reject(const char* message) const { reject(std::string(message)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumadrift::shell
