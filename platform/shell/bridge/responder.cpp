#include "platform/shell/bridge/responder.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/guard.h"
#include "platform/shell/main_thread.h"

namespace lumadrift::shell {

namespace {

// Answers from every thread wait here for the main loop. The first answer into an empty queue
// schedules one hand-over, which delivers everything queued by the time it runs: a burst of a
// thousand answers is one main-loop dispatch, not a thousand, and answers keep their queue order.
class AnswerQueue {
 public:
  using Deliver = std::function<void(Answer)>;

  void push(Deliver deliver, Answer envelope) {
    {
      std::lock_guard lock(mutex_);
      queued_.emplace_back(std::move(deliver), std::move(envelope));
      if (queued_.size() > 1) return;  // a hand-over is scheduled already
    }
    post_to_main([this] { hand_over(); });
  }

 private:
  void hand_over() {
    std::vector<std::pair<Deliver, Answer>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queued_);
    }
    for (auto& [deliver, envelope] : batch) {
      // One answer's failure must not lose the others of the batch.
      guarded("an answer to the page", [&] { deliver(std::move(envelope)); });
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<Deliver, Answer>> queued_;
};

AnswerQueue& answer_queue() {
  // Lives for the whole process: answers may still arrive from worker threads while it exits.
  static AnswerQueue* const queue = new AnswerQueue();
  return *queue;
}

}  // namespace

struct Responder::State {
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
  std::atomic<bool> memory_files{false};
  bool delivers_strings = false;

  // A file only for a large answer to a page that takes them; the text when none can be made.
  bool wants_file(size_t size) const { return size > kLargeAnswerBytes && memory_files.load(); }

  void answer(Answer envelope) {
    if (answered.exchange(true)) return;
    answer_queue().push(std::move(deliver), std::move(envelope));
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

Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Responder::Responder(std::function<void(std::string)> deliver)
    : Responder(std::function<void(Answer)>(
          [deliver = std::move(deliver)](Answer answer) { deliver(std::move(answer).text()); })) {
  state_->delivers_strings = true;
}

void Responder::allow_memory_files() const { state_->memory_files.store(true); }
bool Responder::takes_parts() const { return state_->memory_files.load() && !state_->delivers_strings; }

void Responder::send_part(TextParts part) const {
  if (state_->answered.load()) return;
  const size_t size = part.size();
  if (state_->wants_file(size)) {
    const int fd = sealed_memory_file({}, part, {});
    if (fd >= 0) return answer_queue().push(state_->deliver, Answer(fd, size).as_part());
  }
  answer_queue().push(state_->deliver, Answer(part.joined()).as_part());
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
void Responder::resolve_written(TextParts value) const {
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
