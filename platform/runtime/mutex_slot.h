#pragma once
// MutexSlot<T>: a value behind a plain mutex that remembers a failed holder. A guard destroyed while
// an exception unwinds through its holder (or one marked with mark_broken()) marks the slot broken:
// the value may be half-updated, so every later lock() throws PoisonedError instead of handing it out.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/poisoned_error.h"

namespace lumadrift::runtime {

template <class T>
class MutexSlot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_),
          broken_(other.broken_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // More exceptions in flight than when the guard was taken: its holder is failing mid-update.
      if (slot_ && (broken_ || std::uncaught_exceptions() > uncaught_)) slot_->broken_ = true;
    }

    T& operator*() const { return slot_->value_; }
    T* operator->() const { return &slot_->value_; }
    T& get() const { return slot_->value_; }

    // Marks the slot broken when this guard is released, for a failure that is not an exception.
    void mark_broken() { broken_ = true; }

   private:
    friend class MutexSlot;
    explicit Guard(MutexSlot& slot) : slot_(&slot), lock_(slot.mutex_), uncaught_(std::uncaught_exceptions()) {}
    Guard(MutexSlot& slot, std::try_to_lock_t)
        : slot_(&slot), lock_(slot.mutex_, std::try_to_lock), uncaught_(std::uncaught_exceptions()) {}
    MutexSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
    bool broken_ = false;
  };

  MutexSlot() = default;
  explicit MutexSlot(T value) : value_(std::move(value)) {}
  MutexSlot(const MutexSlot&) = delete;
  MutexSlot& operator=(const MutexSlot&) = delete;

  // Waits for the slot; throws PoisonedError once it is broken.
  Guard lock() {
    Guard guard(*this);
    if (broken_) {
      guard.slot_ = nullptr;  // releasing this guard must not count as a failure
      throw PoisonedError();
    }
    return guard;
  }

  // Takes the slot only when no one holds it: nullopt while it is held; PoisonedError once broken.
  std::optional<Guard> try_lock() {
    Guard guard(*this, std::try_to_lock);
    if (!guard.lock_.owns_lock()) {
      guard.slot_ = nullptr;
      return std::nullopt;
    }
    if (broken_) {
      guard.slot_ = nullptr;
      throw PoisonedError();
    }
    return std::optional<Guard>(std::move(guard));
  }

  bool is_broken() const { return broken_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_ = false;
  T value_{};
};

}  // namespace lumadrift::runtime
