#include "platform/shell/bridge/answer_queue.h"

#include <optional>
#include <utility>

#include "platform/shell/base/guard.h"
#include "platform/shell/base/main_thread.h"

namespace lumadrift::shell {

AnswerQueue& AnswerQueue::shared() {
  // Lives for the whole process: answers may still arrive from worker threads while it exits.
  static AnswerQueue* const queue = new AnswerQueue();
  return *queue;
}

void AnswerQueue::push(const std::string& command, Deliver deliver, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    lines_[command].push_back(Waiting{given_++, std::move(deliver), std::move(answer)});
    if (scheduled_) return;
    scheduled_ = true;
  }
  post_to_main([this] { hand_over(); });
}

AnswerQueue::Lines::iterator AnswerQueue::next_line_locked() {
  // The oldest front of the lines without a backlog and of those with one (a few lines: one per
  // command with answers waiting).
  auto calm = lines_.end();
  auto backlog = lines_.end();
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    auto& oldest = it->second.size() > kBacklog ? backlog : calm;
    if (oldest == lines_.end() || it->second.front().order < oldest->second.front().order) oldest = it;
  }
  if (calm == lines_.end()) return backlog;
  if (backlog == lines_.end()) return calm;
  return backlog_next_ ? backlog : calm;
}

void AnswerQueue::hand_over() {
  for (size_t handed = 0; handed < kAnswersPerTurn; ++handed) {
    std::optional<Waiting> next;
    {
      std::lock_guard lock(mutex_);
      if (lines_.empty()) {
        scheduled_ = false;
        return;
      }
      auto line = next_line_locked();
      backlog_next_ = line->second.size() <= kBacklog;
      next.emplace(std::move(line->second.front()));
      line->second.pop_front();
      if (line->second.empty()) lines_.erase(line);
    }
    // One answer's failure must not lose the others.
    guarded("an answer to the page", [&] { next->deliver(std::move(next->answer)); });
  }
  // The rest in a later turn, after what else the main loop has to do.
  post_to_main([this] { hand_over(); });
}

}  // namespace lumadrift::shell
