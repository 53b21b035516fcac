#pragma once
// A conversation's stop signal for its running shell command. Waking reaches only the waiters
// registered at that moment; nothing is remembered, so a stop while no command runs does not touch
// the next command.
//
// Thread rules: any thread. Callbacks run on the thread that wakes the signal and must be short.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace lumadrift::agent {

class AbortSignal : public std::enable_shared_from_this<AbortSignal> {
 public:
  // Unregisters when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<AbortSignal> signal, uint64_t id) : signal_(std::move(signal)), id_(id) {}
    Registration(Registration&& other) noexcept : signal_(std::move(other.signal_)), id_(other.id_) { other.id_ = 0; }
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    std::weak_ptr<AbortSignal> signal_;
    uint64_t id_ = 0;
  };

  static std::shared_ptr<AbortSignal> make() { return std::make_shared<AbortSignal>(); }

  [[nodiscard]] Registration subscribe(std::function<void()> callback);
  // Runs every callback registered now.
  void notify_waiters();
  size_t waiter_count() const;

 private:
  void unsubscribe(uint64_t id);
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> waiters_;
};

}  // namespace lumadrift::agent
