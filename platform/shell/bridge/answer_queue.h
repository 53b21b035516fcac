#pragma once
// The way of every answer from the thread that gives it to the main loop, which hands it to the
// page (see Responder). Answers wait here each in the line of the command it answers, and go in the
// order given, but a command with a backlog (a burst of a thousand page loads) takes turns with the
// others: while one has more than kBacklog answers waiting, the hand-over alternates between the
// oldest answer of the commands without one and the oldest of those with one. So a call of another
// command is not answered behind the whole burst; within a line answers keep their order (a
// synchronous command's calls answer in the order sent, a call's pieces come before its answer). A
// hand-over takes a bounded number of answers, then gives the main loop back (the page's next calls
// arrive there) and goes on in a later turn.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/shell/bridge/large_answer.h"

namespace lumadrift::shell {

class AnswerQueue {
 public:
  using Deliver = std::function<void(Answer)>;

  // A command with more answers than this waiting has a backlog.
  static constexpr size_t kBacklog = 16;
  // At most this many answers in one main-loop turn.
  static constexpr size_t kAnswersPerTurn = 64;

  // The queue of the process, for every responder.
  static AnswerQueue& shared();

  // Any thread. `command` names the line; "" for answers of no command in particular.
  void push(const std::string& command, Deliver deliver, Answer answer);

 private:
  struct Waiting {
    uint64_t order;  // when it was given, among all answers
    Deliver deliver;
    Answer answer;
  };
  using Lines = std::map<std::string, std::deque<Waiting>>;

  void hand_over();
  // The line whose answer goes next; lines_ has one.
  Lines::iterator next_line_locked();

  std::mutex mutex_;
  Lines lines_;  // only lines with answers waiting
  uint64_t given_ = 0;
  bool backlog_next_ = false;  // the last answer was of a line without a backlog
  bool scheduled_ = false;     // a hand-over is posted and will take what arrives meanwhile
};

}  // namespace lumadrift::shell
