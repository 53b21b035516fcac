#pragma once
// CancellationToken: a shared flag that a stop sets once and that every long wait also wakes on.
// Copies share one state; a child token is cancelled with its parent but can be cancelled alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumadrift::runtime {

class CancellationToken {
 public:
  // Unregisters its callback when destroyed (the callback may already have run).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

    struct State;  // shared by the token's copies; defined in the .cpp

   private:
    friend class CancellationToken;
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  CancellationToken();

  // Cancels this token and every child; runs the registered callbacks once, on this thread. A
  // callback that throws stops neither the others nor the children: all of them run first, then
  // the first exception is rethrown.
  void cancel() const;
  bool is_cancelled() const;
  CancellationToken child() const;

  // Runs `callback` once when the token is cancelled; at once (on this thread) when it already is.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  // Blocks until cancelled; wait_for returns true when cancelled within `timeout`.
  void wait() const;
  bool wait_for(std::chrono::nanoseconds timeout) const;

 private:
  explicit CancellationToken(std::shared_ptr<Registration::State> state);
  std::shared_ptr<Registration::State> state_;
};

}  // namespace lumadrift::runtime
