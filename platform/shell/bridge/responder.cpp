#include "platform/shell/bridge/responder.h"

#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell/bridge/answer_queue.h"

namespace lumadrift::shell {

struct Responder::State {
  std::function<void(Answer)> deliver;
  std::string command;  // the line its answers wait in
  std::atomic<bool> answered{false};
  std::atomic<bool> memory_files{false};
  bool delivers_strings = false;

  // A file only for a large answer to a page that takes them; the text when none can be made.
  bool wants_file(size_t size) const { return size > kLargeAnswerBytes && memory_files.load(); }

  void answer(Answer envelope) {
    if (answered.exchange(true)) return;
    AnswerQueue::shared().push(command, std::move(deliver), std::move(envelope));
  }

  void answer(std::string envelope) {
    if (answered.load()) return;
    if (wants_file(envelope.size())) {
      const int fd = sealed_memory_file(envelope);
      if (fd >= 0) return answer(Answer(fd, envelope.size()));
    }
    answer(Answer(std::move(envelope)));
  }

  ~State() {
    if (!answered.load()) answer(Answer(R"({"ok":false,"error":"the command ended without an answer"})"));
  }
};

Responder::Responder(std::function<void(Answer)> deliver, std::string command) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->command = std::move(command);
}

Responder::Responder(std::function<void(std::string)> deliver)
    : Responder(std::function<void(Answer)>(
          [deliver = std::move(deliver)](Answer answer) { deliver(std::move(answer).text()); })) {
  state_->delivers_strings = true;
}

void Responder::allow_memory_files() const { state_->memory_files.store(true); }
bool Responder::takes_parts() const { return state_->memory_files.load() && !state_->delivers_strings; }

void Responder::send_part(const TextParts& part) const {
  if (state_->answered.load()) return;
  const size_t size = part.size();
  if (state_->wants_file(size)) {
    const int fd = sealed_memory_file({}, part, {});
    if (fd >= 0) return AnswerQueue::shared().push(state_->command, state_->deliver, Answer(fd, size).as_part());
  }
  AnswerQueue::shared().push(state_->command, state_->deliver, Answer(part.joined()).as_part());
}

namespace {
constexpr std::string_view kResolvedHead = R"({"ok":true,"value":)";
constexpr std::string_view kEnvelopeEnd = "}";

// Written around the payload's own text: wrapping the payload in a JSON object first would copy
// the whole answer (a listing of every conversation) once more.
std::string envelope(bool ok, const nlohmann::json& payload) {
  std::string out(ok ? kResolvedHead : R"({"ok":false,"error":)");
  out += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += kEnvelopeEnd;
  return out;
}
}  // namespace

void Responder::resolve(const nlohmann::json& value) const { state_->answer(envelope(true, value)); }
std::string_view Responder::resolved_head() { return kResolvedHead; }
void Responder::resolve_written(const TextParts& value) const {
  if (state_->answered.load()) return;
  const size_t size = kResolvedHead.size() + value.size() + kEnvelopeEnd.size();
  if (state_->wants_file(size)) {
    // Straight from the parts into the file's pages: no answer string of the whole text.
    const int fd = sealed_memory_file(kResolvedHead, value, kEnvelopeEnd);
    if (fd >= 0) return state_->answer(Answer(fd, size));
  }
  std::string text;
  text.reserve(size);
  text += kResolvedHead;
  value.append_to(text);
  text += kEnvelopeEnd;
  state_->answer(Answer(std::move(text)));
}
void Responder::reject(const nlohmann::json& error) const { state_->answer(envelope(false, error)); }
void Responder::reject(const std::string& message) const { reject(nlohmann::json(message)); }
bool Responder::answered() const { return state_->answered.load(); }

}  // namespace lumadrift::shell
